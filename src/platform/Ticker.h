// The run loop's clock: a 1 ms timer that calls a step procedure on every tick,
// also while a modal dialog or message box runs its own loop inside a step.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

class QWidget;

namespace platform {

class Ticker : public QObject {
 public:
  // `owner` is the window that error boxes belong to and that gets the focus back after them.
  Ticker(QWidget* owner, std::function<void()> step);

  void Start() { timer_.start(); }
  // One tick: the step, with an error reported once in a message box.
  void Tick();

 private:
  void Queue();

  QWidget* owner_;
  std::function<void()> step_;
  QTimer timer_;
  bool queued_ = false;
};

// Shows `text` in a modal error box over `owner`, then makes `owner` the active window again.
void ShowErrorBox(QWidget* owner, const std::string& text);

// Makes `window` the active window; needed after a modal loop where no window manager hands
// the focus back.
void Reactivate(QWidget* window);

}  // namespace platform
