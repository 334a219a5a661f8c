#include "platform/Ticker.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

#include <exception>

namespace platform {

Ticker::Ticker(QWidget* owner, std::function<void()> step)
    : QObject(owner), owner_(owner), step_(std::move(step)) {
  timer_.setInterval(1);
  timer_.setTimerType(Qt::PreciseTimer);
  // Qt does not fire a timer again while its own handler is on the stack. The handler
  // therefore only queues the step, so a nested loop inside a step still gets ticks.
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Queue(); });
}

void Ticker::Queue() {
  if (queued_) return;
  queued_ = true;
  QMetaObject::invokeMethod(this, [this] { Tick(); }, Qt::QueuedConnection);
}

void Ticker::Tick() {
  queued_ = false;
  try {
    step_();
  } catch (const std::exception& error) {
    ShowErrorBox(owner_, error.what());
  }
  // Inside a prompt or message box too: the ticks go on there only while they can do
  // something. A tick that outlives a modal loop in which the clock fell asleep wakes it when
  // there is something to do again.
  if (idle_ && idle_()) {
    timer_.stop();
    asleep_ = true;
  } else {
    Wake();
  }
}

void Ticker::Wake() {
  if (!asleep_) return;
  asleep_ = false;
  timer_.start();
  Queue();
}

void ShowErrorBox(QWidget* owner, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                  QString::fromStdString(text), QMessageBox::Ok, owner);
  box.exec();
  Reactivate(owner);
}

void Reactivate(QWidget* window) {
  if (window == nullptr) return;
  window->raise();
  window->activateWindow();
  QApplication::setActiveWindow(window);
}

}  // namespace platform
