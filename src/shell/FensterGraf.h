// The main window: full screen, borderless and white, showing the drawing surface; its
// 1 ms run loop with the start and step hooks; and the key buffer fed by its key events.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "platform/Canvas.h"
#include "platform/Ticker.h"

class QKeyEvent;

// ---- Run loop hooks ----
using TProc = void (*)();
extern TProc StartProc;  // never empty: a do-nothing procedure until the program registers one
extern TProc StepProc;   // called on every tick
extern bool Started;     // the registered start procedure has run to its end

// ---- Key buffer ----
inline constexpr std::size_t KeyBufferSize = 255;
extern std::string KeyBuffer;  // codes 1-255 of keys not yet taken, oldest first
int NextKey();                 // oldest code, or 0 when none waits
bool KeyWaiting();

// Code of a key that gives one without a character (cursor, page, function keys), or 0.
// `modifiers` holds Qt::KeyboardModifiers without the keypad flag.
int SpecialKeyCode(int key, Qt::KeyboardModifiers modifiers);

class TGrundfenster : public QWidget {
 public:
  TGrundfenster();
  ~TGrundfenster() override;

  // Shows the window full screen, makes it active and starts the timer.
  void ShowMaximized();

  platform::Canvas& GrafikBMP() { return *image_; }  // the drawing surface
  platform::Canvas& WindowSurface() { return *surface_; }
  platform::Ticker& Timer() { return *timer_; }

  void OnCreate();
  void OnTimer();
  void OnKeyDown(int key, Qt::KeyboardModifiers modifiers);
  void OnKeyPressed(unsigned char character);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::unique_ptr<platform::Canvas> surface_;  // the window's own canvas
  std::unique_ptr<platform::Canvas> image_;    // GrafikBMP
  std::unique_ptr<platform::Ticker> timer_;
};

extern TGrundfenster* Grundfenster;

// True while the main window is the active window.
bool MainWindowActive();
