// The main window: full screen, borderless and white, showing the drawing surface; its
// 1 ms run loop with the start and step hooks; and the key buffer fed by its key events.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "platform/Canvas.h"
#include "platform/Ticker.h"

class QKeyEvent;

// ---- Run loop hooks ----
using TProc = void (*)();
extern TProc StartProc;  // never empty: a do-nothing procedure until the program registers one
extern TProc StepProc;   // called on every tick
// True while the step procedure can do nothing until a key comes or the window is activated:
// the clock then sleeps. Never empty: at first it says false, and the clock never sleeps.
using TIdleProc = bool (*)();
extern TIdleProc IdleProc;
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
  // Full screen and borderless, or (`windowed`) an ordinary window that can be resized.
  explicit TGrundfenster(bool windowed = false);
  ~TGrundfenster() override;

  // Shows the window (full screen unless windowed), makes it active and starts the timer.
  void ShowMaximized();
  // F11: full screen, or back to an ordinary window.
  void ToggleFullScreen();

  // A line over the page that is not part of it: `text` on white in the box from page pixel
  // (left, top), `width` x `height`, shortened in the middle where longer. An empty text removes it.
  void ShowNote(const std::string& text, int left, int top, int width, int height, platform::ColorValue colour);
  const std::string& Note() const { return note_; }
  const QRect& NoteBox() const { return noteBox_; }  // page pixels
  // Where the page is shown in the window, window pixels (for tests and the pointer).
  QRect PageOnScreen() const;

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
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QSize WindowedSize() const;
  void PageChanged();

  std::unique_ptr<platform::Canvas> surface_;  // the window's own canvas
  std::unique_ptr<platform::Canvas> image_;    // GrafikBMP
  std::unique_ptr<platform::Ticker> timer_;
  bool windowed_ = false;
  QImage scaled_;        // the page as last shown, scaled to the window
  bool stale_ = true;    // the page or the window changed since
  std::string note_;
  QRect noteBox_;
  platform::ColorValue noteColour_ = 0;
};

extern TGrundfenster* Grundfenster;

// Goes on with the window's events until `finished()`, calling `renew()` every tenth of a
// second: work done meanwhile on another thread leaves the window alive (painted, its keys
// taken, a note renewed) instead of frozen. Ticks come as in a modal prompt.
void KeepWindowAlive(const std::function<bool()>& finished, const std::function<void()>& renew);

// True while the main window is the active window.
bool MainWindowActive();
// The main window's title, where there is one.
void SetWindowTitle(const std::string& title);
