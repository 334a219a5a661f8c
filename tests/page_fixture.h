// A 1024 x 768 page to draw on without a window, with helpers to look at its pixels.
#pragma once

#include <QImage>

#include <gtest/gtest.h>

#include <string>

#include "graphics/Graph.h"
#include "platform/Canvas.h"

struct TBox {
  int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;  // inclusive
  int Count = 0;
  bool Empty() const { return Count == 0; }
};

// Every pixel of `colour` index within the rectangle (inclusive), with their bounding box.
inline TBox FindColour(const platform::Canvas& canvas, int index, int left = 0, int top = 0,
                       int right = -1, int bottom = -1) {
  if (right < 0) right = canvas.Width() - 1;
  if (bottom < 0) bottom = canvas.Height() - 1;
  TBox box;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      if (canvas.Pixel(x, y) != ColorTable[index]) continue;
      ++box.Count;
      box.Left = std::min(box.Left, x);
      box.Right = std::max(box.Right, x);
      box.Top = std::min(box.Top, y);
      box.Bottom = std::max(box.Bottom, y);
    }
  }
  return box;
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartPageGraphics(page);
    SetTextAlign(0, 0);
    Canvas->SetPenWidth(1);
  }
  // On a failed test the page is written beside the test binary for a look.
  void TearDown() override {
    if (HasFailure()) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      page.Image().save(QString::fromStdString(std::string(info->test_suite_name()) + "." +
                                               info->name() + ".actual.png"));
    }
  }
  platform::Canvas page{PageWidth, PageHeight};
};
