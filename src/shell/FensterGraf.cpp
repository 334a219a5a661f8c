#include "shell/FensterGraf.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "graphics/Graph.h"
#include "platform/System.h"
#include "shell/View.h"

namespace {
void DoNothing() {}
bool NeverIdle() { return false; }
}  // namespace

TProc StartProc = DoNothing;
TProc StepProc = DoNothing;
TIdleProc IdleProc = NeverIdle;
bool Started = false;
std::string KeyBuffer;
TGrundfenster* Grundfenster = nullptr;

int NextKey() {
  if (KeyBuffer.empty()) return 0;
  const int code = static_cast<unsigned char>(KeyBuffer.front());
  KeyBuffer.erase(0, 1);
  return code;
}

bool KeyWaiting() { return !KeyBuffer.empty(); }

namespace {

void AppendKey(int code) {
  if (KeyBuffer.size() < KeyBufferSize) KeyBuffer.push_back(static_cast<char>(code));
}

bool IsSpecialKey(int key) {
  return (key >= Qt::Key_Left && key <= Qt::Key_PageDown) ||
         (key >= Qt::Key_Home && key <= Qt::Key_End) || key == Qt::Key_Insert ||
         key == Qt::Key_Delete || (key >= Qt::Key_F1 && key <= Qt::Key_F12);
}

}  // namespace

int SpecialKeyCode(int key, Qt::KeyboardModifiers modifiers) {
  switch (key) {
    case Qt::Key_Left: return 13;
    case Qt::Key_Right: return 14;
    case Qt::Key_Up: return 15;
    case Qt::Key_Down: return 16;
    case Qt::Key_Home: return 17;
    case Qt::Key_End: return 18;
    case Qt::Key_PageUp: return 19;
    case Qt::Key_PageDown: return 20;
    case Qt::Key_Insert: return 21;
    case Qt::Key_Delete: return 22;
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
    const int number = key - Qt::Key_F1 + 1;
    if (modifiers == Qt::NoModifier) return number;
    if (modifiers == Qt::ShiftModifier) return number + 27;
  }
  return 0;
}

TGrundfenster::TGrundfenster(bool windowed) : windowed_(windowed) {
  setWindowFlags(windowed ? Qt::Window : Qt::Window | Qt::FramelessWindowHint);
  setAutoFillBackground(false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
  setFocusPolicy(Qt::StrongFocus);
  const QSize screen = QGuiApplication::primaryScreen()->size();
  // The image is never smaller than the output page, so pages are complete on any screen.
  const int width = std::max(screen.width(), PageWidth);
  surface_ = std::make_unique<platform::Canvas>(width, std::max(screen.height(), PageHeight));
  image_ = std::make_unique<platform::Canvas>(width, std::max(1023, PageHeight));
  surface_->SetChangeHandler([this] { PageChanged(); });
  image_->SetChangeHandler([this] { PageChanged(); });
  timer_ = std::make_unique<platform::Ticker>(this, [this] { OnTimer(); });
  timer_->SetIdleTest([] { return IdleProc(); });
  OnCreate();
}

TGrundfenster::~TGrundfenster() {
  if (Grundfenster == this) Grundfenster = nullptr;
  AttachWindow(TWindowLink{});
}

void TGrundfenster::OnCreate() {
  // The window's surface has the screen's size, but never less than the output page.
  ScreenWidth = surface_->Width();
  ScreenHeight = surface_->Height();
  // The pages are laid out on the output page, which the view fits to the window: that is
  // the client area the drawing kernel sees.
  AttachWindow(TWindowLink{surface_.get(), image_.get(), [] { return PageWidth; },
                           [] { return PageHeight; }, 0x00FFFFFF});
  Canvas->SetFont(platform::FontSpec{"System", 10, false, 0});
  CharWidth = Canvas->TextWidth("T");
  CharHeight = Canvas->TextHeight("T");
  setWindowTitle(QString::fromStdString(ProgramName));
}

void TGrundfenster::ShowMaximized() {
  if (windowed_) {
    resize(WindowedSize());
    show();
  } else {
    // Without a window manager a full-screen request alone leaves the window at its first size.
    setGeometry(QGuiApplication::primaryScreen()->geometry());
    showFullScreen();
  }
  platform::Reactivate(this);
  timer_->Start();
}

QSize TGrundfenster::WindowedSize() const {
  // The page's own size where the screen has room for it, else as much as 90 % of it allows.
  const QSize room = QGuiApplication::primaryScreen()->availableSize() * 0.9;
  const QSize page(PageWidth, PageHeight);
  return page.boundedTo(room) == page ? page : view::PageRect(page, room).size();
}

void TGrundfenster::ToggleFullScreen() {
  if (!isFullScreen()) {
    setGeometry(QGuiApplication::primaryScreen()->geometry());
    showFullScreen();
  } else {
    if (windowFlags() & Qt::FramelessWindowHint) setWindowFlags(Qt::Window);  // hides it
    showNormal();
    resize(WindowedSize());
  }
  platform::Reactivate(this);
}

void TGrundfenster::ShowNote(const std::string& text, int left, int top, int width, int height,
                             platform::ColorValue colour) {
  const QRect box(left, top, width, height);
  if (text == note_ && box == noteBox_ && colour == noteColour_) return;
  note_ = text;
  noteBox_ = box;
  noteColour_ = colour;
  update();
}

QRect TGrundfenster::PageOnScreen() const { return view::PageRect(QSize(PageWidth, PageHeight), size()); }

void TGrundfenster::PageChanged() {
  stale_ = true;
  update();
}

void TGrundfenster::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) timer_->Wake();  // a start may wait for it
}

void TGrundfenster::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  stale_ = true;
}

void TGrundfenster::OnTimer() { StepProc(); }

void TGrundfenster::OnKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (modifiers == Qt::ControlModifier && key == Qt::Key_C &&
      QGuiApplication::mouseButtons() == Qt::NoButton) {
    platform::ExitNow();
  }
  if (const int code = SpecialKeyCode(key, modifiers)) AppendKey(code);
}

void TGrundfenster::OnKeyPressed(unsigned char character) {
  AppendKey(character == 13 ? 23 : character);
}

void TGrundfenster::keyPressEvent(QKeyEvent* event) {
  timer_->Wake();
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_F11 && modifiers == Qt::NoModifier) {  // the view's key, not a page's
    ToggleFullScreen();
    return;
  }
  OnKeyDown(event->key(), modifiers);
  if (IsSpecialKey(event->key())) return;
  // Keys with a character give its 8-bit code; characters beyond Latin-1 give none.
  for (const QChar c : event->text()) {
    if (c.unicode() >= 1 && c.unicode() <= 255) OnKeyPressed(static_cast<unsigned char>(c.unicode()));
  }
}

void TGrundfenster::paintEvent(QPaintEvent* /*event*/) {
  // The image once the analysis draws on it, the window's own surface before.
  const platform::Canvas& shown = image_->Touched() ? *image_ : *surface_;
  const QSize page(PageWidth, PageHeight);
  const QRect where = PageOnScreen();
  const qreal ratio = devicePixelRatioF();
  if (stale_ || scaled_.deviceIndependentSize() != QSizeF(where.size()) || scaled_.devicePixelRatio() != ratio) {
    // The page's own pixels at its own size; painted anew from its shapes at any other.
    const bool own = where.size() == page && ratio == 1;
    scaled_ = own || !shown.ShapesComplete()
                  ? view::ScaledPage(shown.Image().copy(QRect(QPoint(0, 0), page)), where)
                  : view::SharpPage(shown.Shapes(), page, where, ratio);
    stale_ = false;
  }
  QPainter painter(this);
  const QColor colour(static_cast<int>(noteColour_ & 0xFF), static_cast<int>((noteColour_ >> 8) & 0xFF),
                      static_cast<int>((noteColour_ >> 16) & 0xFF));
  view::Paint(painter, size(), scaled_, page, where,
              view::Note{QString::fromStdString(note_), QRectF(noteBox_), colour});
  surface_->MarkShown();
  image_->MarkShown();
}

void KeepWindowAlive(const std::function<bool()>& finished, const std::function<void()>& renew) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (finished()) return loop.quit();
    renew();
  });
  check.start(100);
  if (!finished()) {
    renew();
    loop.exec();
  }
}

bool MainWindowActive() { return Grundfenster != nullptr && Grundfenster->isActiveWindow(); }

void SetWindowTitle(const std::string& title) {
  if (Grundfenster != nullptr) Grundfenster->setWindowTitle(QString::fromStdString(title));
}
