#include "shell/Eingabe.h"

#include <QDir>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "graphics/Graph.h"
#include "platform/System.h"
#include "platform/Ticker.h"
#include "shell/FensterGraf.h"

TEingabeDialog* EingabeDialog = nullptr;

namespace {

constexpr int DialogWidth = 344;  // before the first prompt; the window system adds its frame
constexpr int ClientHeight = 167;
constexpr int OkWidth = 81, EscWidth = 89, ButtonHeight = 29, ButtonTop = 108;
constexpr int ReasonTop = 44, ReasonHeight = 16;  // between the prompt and the edit field
constexpr int ReasonMaxWidth = 900;               // longer reasons are shortened in the middle
constexpr int BrowseWidth = 80, BrowseGap = 8;    // the Browse... button, right of the edit field
constexpr int LabelPixels = 15, TextPixels = 11;
constexpr int FileDialogWidth = 640, FileDialogHeight = 420;  // at 96 dots per inch
// The file dialog's filters for pictures: the endings the measurement reads.
constexpr const char* PictureFilter =
    "Pictures (*.jpg *.jpeg *.png *.tif *.tiff *.fits *.fit *.fts *.fz *.cr2 *.cr3 *.nef *.arw *.dng *.orf *.rw2 "
    "*.raf *.pef *.JPG *.JPEG *.PNG *.TIF *.TIFF *.FITS *.FIT *.FTS *.FZ *.CR2 *.CR3 *.NEF *.ARW *.DNG *.ORF *.RW2 "
    "*.RAF *.PEF)";
constexpr const char* FolderFilter = "A folder of pictures (choose the folder)";

// The prompt is designed for a page that fills a 1024 x 768 screen at 96 dots per inch. Where
// Qt does not scale windows itself (one logical pixel a device pixel), it is drawn as much
// larger as the page is drawn on the screen, or as the screen's dots per inch ask, whichever is
// more, in steps of a quarter: an X server tells 96 dots per inch whatever its screen has.
double PromptScale(const QWidget& widget) {
  const QScreen* screen = widget.screen();
  if (screen == nullptr || screen->devicePixelRatio() > 1) return 1;
  const QSize size = screen->size();
  const double page = std::min(static_cast<double>(size.width()) / PageWidth,
                               static_cast<double>(size.height()) / PageHeight);
  const double dpi = screen->logicalDotsPerInch() / 96.0;
  return std::max(1.0, std::round(std::max(dpi, page) * 4) / 4);
}

QFont ScaledFont(int pixels, double scale) { return DialogFont(static_cast<int>(std::lround(pixels * scale))); }

int Scaled(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }

}  // namespace

QFont DialogFont(int pixels) {
  QFont font("MS Sans Serif");
  font.setPixelSize(pixels);
  font.setBold(true);
  return font;
}

TEingabeDialog::TEingabeDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Label1(this),
      Reason(this),
      Edit(this),
      OKBtn("OK", this),
      EscBtn("Abbruch", this),
      BrowseBtn("Browse\u2026", this) {
  scale_ = PromptScale(*this);
  const double s = scale_;
  setWindowTitle("Eingabe");
  setModal(true);
  setFont(ScaledFont(TextPixels, s));
  setStyleSheet("QDialog { background: white; }");
  setFixedSize(Scaled(DialogWidth, s), Scaled(ClientHeight, s));

  Label1.setFont(ScaledFont(LabelPixels, s));
  Label1.setAlignment(Qt::AlignCenter);
  Label1.setGeometry(0, Scaled(24, s), 0, Scaled(16, s));
  Reason.setAlignment(Qt::AlignCenter);
  Reason.setStyleSheet("QLabel { color: #A01C1C; }");
  Reason.setGeometry(0, Scaled(ReasonTop, s), 0, Scaled(ReasonHeight, s));
  Reason.hide();
  Edit.setAcceptDrops(true);
  Edit.installEventFilter(this);
  setAcceptDrops(true);
  installEventFilter(this);
  Edit.setGeometry(0, Scaled(65, s), Scaled(121, s), Scaled(21, s));
  OKBtn.setGeometry(0, Scaled(ButtonTop, s), Scaled(OkWidth, s), Scaled(ButtonHeight, s));
  OKBtn.setDefault(true);
  OKBtn.setAutoDefault(true);
  EscBtn.setGeometry(0, Scaled(ButtonTop, s), Scaled(EscWidth, s), Scaled(ButtonHeight, s));
  EscBtn.setAutoDefault(false);
  EscBtn.setToolTip("Abbruch des Programmes");
  BrowseBtn.setGeometry(0, Scaled(65, s), Scaled(BrowseWidth, s), Scaled(21, s));
  BrowseBtn.setAutoDefault(false);
  BrowseBtn.setToolTip("choose the file in a dialog (Ctrl+O)");
  setTabOrder(&Edit, &BrowseBtn);
  setTabOrder(&BrowseBtn, &OKBtn);
  setTabOrder(&OKBtn, &EscBtn);

  connect(&OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(&EscBtn, &QPushButton::clicked, this, [this] { EscBtnClick(); });
  connect(&BrowseBtn, &QPushButton::clicked, this, [this] { BrowseBtnClick(); });
}

void TEingabeDialog::BrowseBtnClick() {
  // Qt's own dialog: the same on every desktop, and without one. Its last filter chooses a
  // folder (of pictures) instead of a file.
  QFileDialog dialog(this, "Open a table, a contact-timing file or pictures", QDir::currentPath(),
                     QString("Tables and timings (*.txt *.csv *.tsv *.tab);;") + PictureFilter + ";;All files (*);;" +
                         FolderFilter);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // As large as the prompt it comes from.
  dialog.setFont(ScaledFont(TextPixels, scale_));
  dialog.resize(Scaled(FileDialogWidth, scale_), Scaled(FileDialogHeight, scale_));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
    dialog.setFileMode(filter == FolderFilter ? QFileDialog::Directory : QFileDialog::ExistingFile);
  });
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    const QString chosen = dialog.selectedFiles().front();
    const QString relative = QDir::current().relativeFilePath(chosen);
    Edit.setText(relative.startsWith("..") ? chosen : relative);
  }
  activateWindow();
  Naechster();
}

void TEingabeDialog::Naechster() {
  Edit.setFocus();
  Edit.selectAll();
}

void TEingabeDialog::EscBtnClick() { platform::ExitNow(); }

bool TEingabeDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Open)) {
    BrowseBtnClick();  // Ctrl+O
    return true;
  }
  const auto localFile = [](const QMimeData* data) {
    return data != nullptr && data->hasUrls() && !data->urls().isEmpty() && data->urls().front().isLocalFile()
               ? data->urls().front().toLocalFile()
               : QString();
  };
  if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
    auto* drag = static_cast<QDragMoveEvent*>(event);
    if (localFile(drag->mimeData()).isEmpty()) return QDialog::eventFilter(watched, event);
    drag->acceptProposedAction();
    return true;
  }
  if (event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    const QString path = localFile(drop->mimeData());
    if (path.isEmpty()) return QDialog::eventFilter(watched, event);
    Edit.setText(path);
    Edit.setFocus();
    drop->acceptProposedAction();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TEingabeDialog::reject() { EscBtnClick(); }

void TEingabeDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) Naechster();
}

void TEingabeDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Naechster();
}

TPromptLayout LayoutPrompt(int promptWidth, int textLength, int previousEditWidth) {
  int w = DialogWidth;
  if (w - 70 < promptWidth) w = promptWidth + 70;
  int e = previousEditWidth;
  if (15 * textLength + 70 > e) {
    e = 15 * textLength + 70;
  } else if (45 * textLength < e) {
    e = 45 * textLength;
  }
  if (e + 70 > w) w = e + 70;
  TPromptLayout layout{};
  layout.Width = w;
  layout.OkLeft = (w - OkWidth - EscWidth) / 3;
  layout.EscLeft = 2 * layout.OkLeft + OkWidth;
  layout.EditWidth = std::max(15 * textLength, 150);
  layout.EditLeft = (w - layout.EditWidth) / 2;
  layout.LabelLeft = (w - promptWidth) / 2;
  return layout;
}

// The length of text the edit field is laid out for: a long text (such as the names of many
// tables) scrolls in a field as wide as the main window allows, not in a prompt wider than it.
int FittedTextLength(qsizetype length, double scale) {
  const int window = Grundfenster != nullptr ? static_cast<int>(Grundfenster->width() / scale) : PageWidth;
  const int longest = std::max(10, (window - 70 - BrowseWidth - 2 * BrowseGap) / 15);
  return static_cast<int>(std::min<qsizetype>(length, longest));
}

void AskString(const std::string& prompt, std::string& text, const std::string& reason) {
  TEingabeDialog& dialog = *EingabeDialog;
  const double s = dialog.Scale();
  const QString qprompt = QString::fromStdString(prompt);
  const QString qtext = QString::fromStdString(text);
  // Laid out at the designed size, then drawn `s` times larger.
  const int promptWidth = QFontMetrics(DialogFont(LabelPixels)).horizontalAdvance(qprompt);
  const QFontMetrics reasonMetrics(DialogFont(TextPixels));
  const QString qreason =
      reasonMetrics.elidedText(QString::fromStdString(reason), Qt::ElideMiddle, ReasonMaxWidth);
  const int reasonWidth = qreason.isEmpty() ? 0 : reasonMetrics.horizontalAdvance(qreason);
  // The dialog is laid out for the wider of the prompt and the reason; without a reason, as ever.
  TPromptLayout layout = LayoutPrompt(std::max(promptWidth, reasonWidth), FittedTextLength(qtext.size(), s),
                                      static_cast<int>(std::lround(dialog.Edit.width() / s)));
  // Room for the Browse... button right of the edit field; the texts centred in what results.
  const int browseLeft = layout.EditLeft + layout.EditWidth + BrowseGap;
  const int width = std::max(layout.Width, browseLeft + BrowseWidth + BrowseGap);
  layout.LabelLeft = (width - promptWidth) / 2;

  dialog.setFixedSize(Scaled(width, s), Scaled(ClientHeight, s));
  dialog.OKBtn.move(Scaled(layout.OkLeft, s), Scaled(ButtonTop, s));
  dialog.EscBtn.move(Scaled(layout.EscLeft, s), Scaled(ButtonTop, s));
  dialog.Edit.setGeometry(Scaled(layout.EditLeft, s), dialog.Edit.y(), Scaled(layout.EditWidth, s), dialog.Edit.height());
  dialog.BrowseBtn.move(Scaled(browseLeft, s), dialog.Edit.y());
  dialog.Edit.clear();
  dialog.Edit.setText(qtext);
  dialog.Label1.setText(qprompt);
  dialog.Label1.setGeometry(Scaled(layout.LabelLeft, s), dialog.Label1.y(), Scaled(promptWidth, s), dialog.Label1.height());
  dialog.Reason.setText(qreason);
  dialog.Reason.setGeometry(Scaled((width - reasonWidth) / 2, s), Scaled(ReasonTop, s), Scaled(reasonWidth, s),
                            Scaled(ReasonHeight, s));
  dialog.Reason.setVisible(!qreason.isEmpty());

  if (Grundfenster != nullptr) {
    const QPoint origin = Grundfenster->mapToGlobal(QPoint(0, 0));
    dialog.move(origin.x() + (Grundfenster->width() - dialog.width()) / 2,
                origin.y() + (Grundfenster->height() - dialog.height()) / 2);
  }
  dialog.setWindowTitle("Eingabe");
  dialog.exec();
  text = dialog.Edit.text().toStdString();
  platform::Reactivate(Grundfenster);
}
