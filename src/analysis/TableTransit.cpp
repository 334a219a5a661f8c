/*
 * Works out which transit an observation table belongs to and from which instant its minutes
 * count. ReadTitle and ReadTimeZeroLine gather what the table's head says into a TTableDate;
 * NamedTransit, called once the head is read, turns that into a transit, taking the two known
 * Venus transits from fixed set-ups and others from an ephemeris search. Where it returns nothing,
 * the caller picks a known transit on other evidence and GuessedTransit records why.
 * CheckTrackFrame then compares the measured track with the chosen transit. Contradictions and
 * unreadable dates end in a TTableError that names the place in the table.
 */
#include "analysis/TableTransit.h"

#include <erfa.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "analysis/Tables.h"
#include "astro/Words.h"
#include "ephemeris/Planets.h"
#include "fit/Frame.h"

namespace {

// The years whose transits the program finds and whose TT - UT1 it knows.
constexpr int FirstYear = 1600, LastYear = 2400;

// ERFA returns a fixed epoch and the days counted from it; the second part is enough here because
// the result is only used in differences between two dates.
double ModifiedJulianDay(const ephemeris::CivilDate& date) {
  double djm0 = 0, djm = 0;
  eraCal2jd(date.year, date.month, date.day, &djm0, &djm);
  return djm;
}

// Takes a full English month name or a beginning of at least three letters, in either case: "Sept"
// gives 9, while "ju" could be June or July and gives 0, the value for no month.
int MonthNamed(std::string_view word) {
  static const std::array<const char*, 12> names = {"january", "february", "march",     "april",   "may",      "june",
                                                    "july",    "august",   "september", "october", "november", "december"};
  const std::string lower = LowerCase(word);
  for (std::size_t m = 0; m < names.size(); ++m) {
    const std::string name = names[m];
    if (lower == name || (lower.size() >= 3 && name.starts_with(lower))) return static_cast<int>(m) + 1;
  }
  return 0;
}

// The leading digits of a word ("5/6" gives 5), or -1.
int LeadingNumber(std::string_view word, std::size_t& digits) {
  digits = 0;
  int value = 0;
  // Stopping at five digits keeps the value well inside an int, and still lets the caller tell a
  // longer number from a four-digit year. The cast matters because isdigit is undefined for
  // negative char values.
  while (digits < word.size() && digits < 5 && std::isdigit(static_cast<unsigned char>(word[digits])))
    value = value * 10 + (word[digits++] - '0');
  return digits == 0 ? -1 : value;
}

// The returned views point into `text`, so its characters must outlive them. Runs of separators
// yield no empty words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '.')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != ',') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// "2016-05-09 00:00 UT" (also with seconds, a "T", "UTC" or "Z"); the date and hour of UT.
bool ParseTimeZero(std::string_view text, ephemeris::CivilDate& date, double& hour) {
  text = WithoutBlanks(text);
  for (const std::string_view unit : {" UTC", " UT", "Z", " utc", " ut"}) {
    if (text.ends_with(unit)) {
      text.remove_suffix(unit.size());
      break;
    }
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  int used = 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string copy(WithoutBlanks(text));
  // %n stores the characters consumed and does not count as a conversion. Requiring 10 of them
  // enforces the padded form: "2016-05-09" passes, "2016-5-9" uses only 8 and is refused.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) return false;
  std::string_view rest = std::string_view(copy).substr(10);
  // A date alone is accepted and means 0 h UT, since h, mi and s keep their zeros.
  if (!rest.empty()) {
    if (rest.front() != ' ' && rest.front() != 'T') return false;
    const std::string time(WithoutBlanks(rest.substr(1)));
    int timeUsed = 0;
    if (std::sscanf(time.c_str(), "%2d:%2d%n", &h, &mi, &timeUsed) != 2) return false;
    // Whatever follows hours and minutes must be seconds up to the very end of the text. The
    // negated range test also refuses a NaN, which %lf can read.
    if (timeUsed < static_cast<int>(time.size())) {
      int secondsUsed = 0;
      if (std::sscanf(time.c_str() + timeUsed, ":%lf%n", &s, &secondsUsed) != 1 ||
          timeUsed + secondsUsed != static_cast<int>(time.size()) || !(s >= 0 && s < 60))
        return false;
    }
  }
  // %2d accepts a sign, hence the tests below zero. The outputs are written only after this point,
  // so a refused text leaves the caller's date and hour untouched.
  if (!ephemeris::ValidDate({y, mo, d}) || h < 0 || h > 23 || mi < 0 || mi > 59) return false;
  date = {y, mo, d};
  // For example 08:30:36 becomes 8 + 0.5 + 0.01 = 8.51 hours.
  hour = h + mi / 60.0 + s / 3600;
  return true;
}

[[noreturn]] void Refuse(const std::string& file, const std::string& where, const std::string& text) {
  throw TTableError(file, where, text);
}

// Both end years are still accepted.
void CheckYear(int year, const std::string& file, const std::string& where) {
  if (year < FirstYear || year > LastYear) {
    Refuse(file, where,
           "the year " + std::to_string(year) + " is beyond " + std::to_string(FirstYear) + " to " +
               std::to_string(LastYear) + ", the transits the program knows");
  }
}

std::string PlanetsText(std::optional<ephemeris::Planet> planet) {
  return planet ? std::string(ephemeris::PlanetName(*planet)) : "Mercury or Venus";
}

TTableTransit Named(const ephemeris::GeocentricTransit& found) {
  return {found.transit, found.date, found.least_min, ""};
}

// Every search made, by planet and date: a run reads many tables of one transit.
std::vector<ephemeris::GeocentricTransit> SearchedTransitsOn(const ephemeris::CivilDate& date,
                                                     std::optional<ephemeris::Planet> planet) {
  static std::map<std::tuple<int, int, int, int>, std::vector<ephemeris::GeocentricTransit>> searched;
  // -1 stands for no planet given, so a search over both planets is kept apart from a search for
  // one. A date with month 0, a whole year, has its own key too.
  const auto key = std::make_tuple(planet ? static_cast<int>(*planet) : -1, date.year, date.month, date.day);
  const auto known = searched.find(key);
  if (known != searched.end()) return known->second;
  // An empty result is stored as well, so a date without a transit is searched only once. The
  // search runs before the entry is created, so one that throws leaves nothing behind.
  return searched[key] = ephemeris::TransitsOn(date, planet);
}

// The transit under way on a date, as line `where` names it.
TTableTransit TransitOnDate(const ephemeris::CivilDate& date, std::optional<ephemeris::Planet> planet,
                            const std::string& file, const std::string& where) {
  CheckYear(date.year, file, where);
  // The two transits of old without a search: the same set-ups.
  if (planet != ephemeris::Planet::Mercury) {
    // A bare year (month 0) matches on the year alone; a full date must fall on one of the listed
    // days. An unnamed planet also gets here, so "2012" without a planet means Venus.
    const auto on = [&date](int y, int m, int from, int to) {
      return date.year == y && (date.month == 0 || (date.month == m && date.day >= from && date.day <= to));
    };
    if (on(2012, 6, 5, 6)) return KnownTransit2012();
    if (on(2004, 6, 8, 8)) return KnownTransit2004();
  }
  const std::vector<ephemeris::GeocentricTransit> found = SearchedTransitsOn(date, planet);
  if (found.empty()) {
    Refuse(file, where,
           "no transit of " + PlanetsText(planet) + (date.month == 0 ? " in " : " is under way on ") +
               ephemeris::DateText(date) + " (meridell-simulate --list names them all)");
  }
  // More than one result needs the planet's name to decide, so the message asks for it instead of
  // picking one.
  if (found.size() > 1) {
    Refuse(file, where,
           "two transits " + std::string(date.month == 0 ? "in " : "on ") + ephemeris::DateText(date) + ", " +
               TransitWords(Named(found[0])) + " and " + TransitWords(Named(found[1])) +
               ": line 1 names the planet (\"Transit of Venus ...\" or \"Transit of Mercury ...\")");
  }
  return Named(found.front());
}

}  // namespace

// The last number counts minutes from the set-up's own time 0: 89.6 after 0 h UT is about 01:30,
// and for 2004 below, 19.73 after 8 h UT is about 08:20.
TTableTransit KnownTransit2012() { return {ephemeris::Transit2012(), {2012, 6, 6}, 89.6, ""}; }
TTableTransit KnownTransit2004() { return {ephemeris::Transit2004(), {2004, 6, 8}, 19.73, ""}; }

// Compares the day of least distance, not the day of time 0. This works for tables with different
// time zeros because Rebased leaves Date alone.
bool SameTransit(const TTableTransit& a, const TTableTransit& b) {
  return a.Transit.planet == b.Transit.planet && a.Date == b.Date;
}

// From 0 h on 6 June to 22 h on 5 June the result is 1440 + (0 - 22) * 60 = 120: minute 10 of the
// first count is minute 130 of the second.
double MinutesBetweenTimeZeros(const TTableTransit& from, const TTableTransit& to) {
  const ephemeris::Transit &f = from.Transit, &t = to.Transit;
  const double days = ModifiedJulianDay({f.year, f.month, f.day}) - ModifiedJulianDay({t.year, t.month, t.day});
  return days * 1440 + (f.hour_utc - t.hour_utc) * 60;
}

TTableTransit Rebased(TTableTransit transit, const ephemeris::CivilDate& date, double hour) {
  TTableTransit zero = transit;
  zero.Transit.year = date.year, zero.Transit.month = date.month, zero.Transit.day = date.day;
  zero.Transit.hour_utc = hour;
  // The shift is the new time 0 less the old one, so stored times lose it. Moving 2012's zero from
  // 0 h on 6 June back to 22 h on 5 June gives -120, and LeastMin goes from 89.6 to 209.6.
  const double shift = MinutesBetweenTimeZeros(zero, transit);
  transit.Transit = zero.Transit;
  transit.Transit.window_from_min -= shift;
  transit.Transit.window_to_min -= shift;
  transit.LeastMin -= shift;
  return transit;
}

// Time 0 must agree as well as the transit. A 2012 table counted from 22 h UT is therefore not
// known here, and is named by planet and date instead of by its year.
bool IsKnownTransit(const TTableTransit& transit) {
  for (const TTableTransit& known : {KnownTransit2012(), KnownTransit2004()}) {
    if (SameTransit(transit, known) && MinutesBetweenTimeZeros(transit, known) == 0) return true;
  }
  return false;
}

std::string TransitName(const TTableTransit& transit) {
  if (IsKnownTransit(transit)) return std::to_string(transit.Transit.year);
  return std::string(ephemeris::PlanetName(transit.Transit.planet)) + " " + ephemeris::DateText(transit.Date);
}

std::string TransitWords(const TTableTransit& transit) {
  return "the transit of " + std::string(ephemeris::PlanetName(transit.Transit.planet)) + " of " +
         (IsKnownTransit(transit) ? std::to_string(transit.Transit.year) : ephemeris::DateText(transit.Date));
}


void ReadTitle(std::string_view field, const std::string& file, TTableDate& date) {
  const std::string_view title = WithoutBlanks(field);
  // Another text leaves `date` as it was, so the table counts as naming neither planet nor date.
  if (!LowerCase(title).starts_with("transit of ")) return;
  date.Title = title;
  const std::vector<std::string_view> words = Words(title.substr(11));
  if (words.empty()) return;
  date.Planet = ephemeris::PlanetNamed(words[0]);
  if (!date.Planet) {
    Refuse(file, "line 1, field 2",
           "\"" + QuotedText(title) + "\" names no planet that crosses the Sun: Mercury or Venus");
  }
  int year = 0, month = 0, day = 0;
  // Each word is sorted by its form, so day and month may come in either order. "June 5/6 2012"
  // gives month 6, day 5 (the digits before the slash) and year 2012.
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::size_t digits = 0;
    const int number = LeadingNumber(words[i], digits);
    if (digits == 4 && digits == words[i].size()) year = number;
    else if (digits >= 1 && digits <= 2 && day == 0) day = number;
    else if (digits == 0 && month == 0) month = MonthNamed(words[i]);
  }
  // Without a year the planet is still kept, but a day and month alone name no transit.
  if (year == 0) return;
  // A missing or impossible day or month falls back to the year alone, marked by month 0, which
  // TransitOnDate searches as a whole year.
  date.TitleDate = ephemeris::ValidDate({year, month, day}) ? ephemeris::CivilDate{year, month, day} : ephemeris::CivilDate{year, 0, 0};
}

void ReadTimeZeroLine(std::string_view line, int lineNumber, const std::string& file, TTableDate& date) {
  const std::size_t tab = line.find('\t');
  const std::string name = LowerCase(WithoutBlanks(line.substr(0, tab)));
  // Callers may pass any line of the head; those with another label are passed over silently.
  if (name != "time zero:" && name != "time zero") return;
  const std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
  const std::string_view field = rest.substr(0, rest.find('\t'));
  if (WithoutBlanks(field).empty()) return;  // a template's empty line
  ephemeris::CivilDate zero;
  double hour = 0;
  const std::string where = "line " + std::to_string(lineNumber) + ", field 2";
  if (!ParseTimeZero(field, zero, hour)) {
    Refuse(file, where,
           "\"" + QuotedText(field) + "\" is no time zero: a date and a time of UT such as 2016-05-09 00:00 UT");
  }
  CheckYear(zero.year, file, where);
  // Stored only after every check has passed. The line number and text are kept for NamedTransit's
  // messages; a later filled line replaces an earlier one.
  date.ZeroDate = zero;
  date.ZeroHour = hour;
  date.ZeroLine = lineNumber;
  date.ZeroText = WithoutBlanks(field);
}

std::optional<TTableTransit> NamedTransit(const TTableDate& date, const std::string& file) {
  if (!date.ZeroDate && !date.TitleDate) {
    // Guessing chooses only between two Venus transits, so a title naming Mercury without a date
    // cannot be left to it.
    if (date.Planet == ephemeris::Planet::Mercury) {
      Refuse(file, "line 1, field 2",
             "\"" + QuotedText(date.Title) +
                 "\" names Mercury but no date: a \"time zero:\" line (such as 2016-05-09 00:00 UT) tells which transit");
    }
    return std::nullopt;
  }
  const std::string zeroWhere = "line " + std::to_string(date.ZeroLine) + ", field 2";
  std::optional<TTableTransit> fromZero, fromTitle;
  if (date.ZeroDate) fromZero = TransitOnDate(*date.ZeroDate, date.Planet, file, zeroWhere);
  if (date.TitleDate) fromTitle = TransitOnDate(*date.TitleDate, date.Planet, file, "line 1, field 2");
  // Title and time zero may give different days of one transit, such as 5 and 6 June 2012, so the
  // transits found are compared, not the dates.
  if (fromZero && fromTitle && !SameTransit(*fromZero, *fromTitle)) {
    Refuse(file, zeroWhere,
           "the time zero " + date.ZeroText + " falls in " + TransitWords(*fromZero) + ", but line 1 names " +
               TransitWords(*fromTitle) + " (\"" + QuotedText(date.Title) + "\")");
  }
  if (!fromZero) return fromTitle;
  // The transit found has its own time 0; its window and least distance must be moved to the
  // table's, or they could not be compared with the rows' times.
  return Rebased(*fromZero, *date.ZeroDate, date.ZeroHour);
}

TTableTransit GuessedTransit(TTableTransit known, const std::string& because) {
  // A filled Guessed is also the mark of a guess: CheckTrackFrame words its advice by it.
  known.Guessed = "the table names no date (no \"time zero:\" line, no date in line 1): taken for " +
                  TransitWords(known) + ", as " + because + "; a \"time zero:\" line (such as " +
                  ephemeris::TimeZeroText(known.Transit) + ") names the transit";
  return known;
}

void CheckTrackFrame(const TTableTransit& transit, const fit::Site& site, const std::string& file,
                     const std::string& where) {
  const fit::FrameJudgement judged = fit::JudgeFrame(transit.Transit, site);
  // A track that could not be judged is let through; only a fault actually found refuses the
  // table.
  if (!judged.judged || judged.fault == fit::FrameFault::None) return;
  const std::string against = "the track runs against that of " + TransitWords(transit) +
                              " as the ephemeris shows it from this site: ";
  const char* const both = "x must grow toward celestial west and y toward celestial north";
  std::string text;
  switch (judged.fault) {
    case fit::FrameFault::MirroredX:
      text = against + "x is mirrored (the planet moves the other way round the Sun's centre): x must grow toward celestial west";
      break;
    case fit::FrameFault::MirroredY:
      text = against + "y is mirrored (the planet moves the other way round the Sun's centre): y must grow toward celestial north";
      break;
    default: {
      char turn[32];
      std::snprintf(turn, sizeof turn, "%.0f", std::fabs(judged.turn_deg));
      // A turn near 180 degrees is what reversing both axes looks like, so above 170 the message
      // says that; a smaller turn is reported as an angle, without its sense.
      text = against + (std::fabs(judged.turn_deg) > 170
                            ? "x and y are both reversed (the frame turned by " + std::string(turn) + "\u00B0): " + both
                            : "its direction is turned by " + std::string(turn) + "\u00B0 (more than " +
                                  CompactNumber(fit::MaxFrameTurnDeg) + "\u00B0): " + both + ", the frame not turned");
    }
  }
  text += transit.Guessed.empty() ? " (unless the table is of another transit than its title or time zero names)"
                                  : " (the table names no date; a \"time zero:\" line names its transit)";
  Refuse(file, where, text);
}
