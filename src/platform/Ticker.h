// The run loop's clock: a 1 ms timer that calls a step procedure on every tick,
// also while a modal dialog or message box runs its own loop inside a step. It sleeps while
// the step can do nothing (as its idle test says, in a modal loop too) until Wake, or until
// the step that opened the modal loop ends with something to do.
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
  // One tick: the step, with an error reported once in a message box; then, if the step can
  // do nothing until something happens, the clock stops.
  void Tick();
  // `idle` tells, after a tick, whether the next ticks could do anything before an event.
  void SetIdleTest(std::function<bool()> idle) { idle_ = std::move(idle); }
  // Something happened (a key, the window activated): the clock runs again, ticking at once.
  void Wake();
  bool Asleep() const { return asleep_; }

 private:
  void Queue();

  QWidget* owner_;
  std::function<void()> step_;
  std::function<bool()> idle_;
  QTimer timer_;
  bool queued_ = false;
  bool asleep_ = false;
};

// Shows `text` in a modal error box over `owner`, then makes `owner` the active window again.
void ShowErrorBox(QWidget* owner, const std::string& text);

// Makes `window` the active window; needed after a modal loop where no window manager hands
// the focus back.
void Reactivate(QWidget* window);

}  // namespace platform
