#include "shell/Eingabe.h"

#include <QDropEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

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

QFont DialogFont(int pixels) {
  QFont font("MS Sans Serif");
  font.setPixelSize(pixels);
  font.setBold(true);
  return font;
}

}  // namespace

TEingabeDialog::TEingabeDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Label1(this),
      Reason(this),
      Edit(this),
      OKBtn("OK", this),
      EscBtn("Abbruch", this) {
  setWindowTitle("Eingabe");
  setModal(true);
  setFont(DialogFont(11));
  setStyleSheet("QDialog { background: white; }");
  setFixedSize(DialogWidth, ClientHeight);

  Label1.setFont(DialogFont(15));
  Label1.setAlignment(Qt::AlignCenter);
  Label1.setGeometry(0, 24, 0, 16);
  Reason.setAlignment(Qt::AlignCenter);
  Reason.setStyleSheet("QLabel { color: #A01C1C; }");
  Reason.setGeometry(0, ReasonTop, 0, ReasonHeight);
  Reason.hide();
  Edit.setAcceptDrops(true);
  Edit.installEventFilter(this);
  setAcceptDrops(true);
  installEventFilter(this);
  Edit.setGeometry(0, 65, 121, 21);
  OKBtn.setGeometry(0, ButtonTop, OkWidth, ButtonHeight);
  OKBtn.setDefault(true);
  OKBtn.setAutoDefault(true);
  EscBtn.setGeometry(0, ButtonTop, EscWidth, ButtonHeight);
  EscBtn.setAutoDefault(false);
  EscBtn.setToolTip("Abbruch des Programmes");
  setTabOrder(&Edit, &OKBtn);
  setTabOrder(&OKBtn, &EscBtn);

  connect(&OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(&EscBtn, &QPushButton::clicked, this, [this] { EscBtnClick(); });
}

void TEingabeDialog::Naechster() {
  Edit.setFocus();
  Edit.selectAll();
}

void TEingabeDialog::EscBtnClick() { platform::ExitNow(); }

bool TEingabeDialog::eventFilter(QObject* watched, QEvent* event) {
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

void AskString(const std::string& prompt, std::string& text, const std::string& reason) {
  TEingabeDialog& dialog = *EingabeDialog;
  const QString qprompt = QString::fromStdString(prompt);
  const QString qtext = QString::fromStdString(text);
  const int promptWidth = QFontMetrics(dialog.Label1.font()).horizontalAdvance(qprompt);
  const QFontMetrics reasonMetrics(dialog.Reason.font());
  const QString qreason =
      reasonMetrics.elidedText(QString::fromStdString(reason), Qt::ElideMiddle, ReasonMaxWidth);
  const int reasonWidth = qreason.isEmpty() ? 0 : reasonMetrics.horizontalAdvance(qreason);
  // The dialog is laid out for the wider of the prompt and the reason; without a reason, as ever.
  TPromptLayout layout = LayoutPrompt(std::max(promptWidth, reasonWidth),
                                      static_cast<int>(qtext.size()), dialog.Edit.width());
  layout.LabelLeft = (layout.Width - promptWidth) / 2;

  dialog.setFixedSize(layout.Width, ClientHeight);
  dialog.OKBtn.move(layout.OkLeft, ButtonTop);
  dialog.EscBtn.move(layout.EscLeft, ButtonTop);
  dialog.Edit.setGeometry(layout.EditLeft, dialog.Edit.y(), layout.EditWidth, dialog.Edit.height());
  dialog.Edit.clear();
  dialog.Edit.setText(qtext);
  dialog.Label1.setText(qprompt);
  dialog.Label1.setGeometry(layout.LabelLeft, dialog.Label1.y(), promptWidth, dialog.Label1.height());
  dialog.Reason.setText(qreason);
  dialog.Reason.setGeometry((layout.Width - reasonWidth) / 2, ReasonTop, reasonWidth, ReasonHeight);
  dialog.Reason.setVisible(!qreason.isEmpty());

  if (Grundfenster != nullptr) {
    const QPoint origin = Grundfenster->mapToGlobal(QPoint(0, 0));
    dialog.move(origin.x() + (Grundfenster->width() - layout.Width) / 2,
                origin.y() + (Grundfenster->height() - dialog.height()) / 2);
  }
  dialog.setWindowTitle("Eingabe");
  dialog.exec();
  text = dialog.Edit.text().toStdString();
  platform::Reactivate(Grundfenster);
}
