// Runs of the real meridell-report from a test, and the small edits of table lines the cases make.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using TLines = std::vector<std::string>;

// The binary mode keeps a carriage return at a line's end. A file that cannot be opened gives no
// lines, the same as an empty one.
inline TLines ReadLines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  TLines lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

inline std::string Joined(const TLines& lines, const std::string& end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Undoes `Join`, empty fields included: "a\t\tb" gives "a", "" and "b". An empty line gives no
// fields.
inline std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  // getline yields no field after a final separator, so "a\t" would lose its empty second field
  // without this.
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

inline std::string Join(const std::vector<std::string>& fields, char separator) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? std::string(1, separator) : "") + fields[i];
  return line;
}

// Field `number` (from 1) of a tab-separated line set to `value`.
inline std::string WithField(const std::string& line, std::size_t number, const std::string& value) {
  std::vector<std::string> fields = Split(line, '\t');
  // A line with too few fields is padded with empty ones; `number` must be at least 1.
  if (fields.size() < number) fields.resize(number);
  fields[number - 1] = value;
  return Join(fields, '\t');
}

struct TRun {
  int code = -1;
  std::string out, err;
};

inline TRun Report(const std::vector<std::string>& arguments) {
  // Named for this process: test programs run side by side.
  const std::string base = testing::TempDir() + "report_" + std::to_string(::getpid());
  std::string command = std::string(REPORT_PATH);
  // Quoted so that the shell leaves spaces and wildcards alone; an argument must not contain a
  // single quote itself.
  for (const std::string& a : arguments) command += " '" + a + "'";
  command += " >" + base + "_out.txt 2>" + base + "_err.txt";
  TRun run;
  const int status = std::system(command.c_str());
  // system returns a wait status, not the exit code; -1 marks a shell that did not exit normally.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Joined(ReadLines(base + "_out.txt"));
  run.err = Joined(ReadLines(base + "_err.txt"));
  return run;
}

// NAN stands for an absent parallax, and comparisons such as == or < with it are false. Output
// that is not JSON throws in parse.
inline double JointParallax(const TRun& run) {
  const nlohmann::json json = nlohmann::json::parse(run.out);
  const nlohmann::json& joint = json["joint"];
  return joint.contains("parallax") ? joint["parallax"].get<double>() : NAN;
}
