// The program's main window and prompt made as its start makes them, in a folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "analysis/Control.h"
#include "graphics/Graph.h"
#include "shell/Eingabe.h"
#include "shell/FensterGraf.h"

struct TProgramWindow {
  std::unique_ptr<TGrundfenster> Window;
  std::unique_ptr<TEingabeDialog> Dialog;

  // An empty folder `name` in the tests' temporary folder, made the current one; the process
  // number in its name keeps test programs that run side by side (one binary on several
  // screens) out of each other's pictures.
  static std::filesystem::path FreshFolder(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    return folder;
  }

  // The window and the prompt, the drawing kernel started, the analysis in the hooks.
  void Create() {
    Window = std::make_unique<TGrundfenster>();
    Grundfenster = Window.get();
    Dialog = std::make_unique<TEingabeDialog>(Window.get());
    EingabeDialog = Dialog.get();
    InitGraphics("Courier", 10, 0);
    StartProc = StartAnalysis;
    StepProc = StepAnalysis;
  }

  void Destroy() {
    StepProc = [] {};
    Dialog.reset();
    Window.reset();
  }
};
