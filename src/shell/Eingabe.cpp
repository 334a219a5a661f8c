#include "shell/Eingabe.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

#include "platform/System.h"
#include "platform/Ticker.h"
#include "shell/FensterGraf.h"

TEingabeDialog* EingabeDialog = nullptr;

namespace {

constexpr int DialogWidth = 344;  // before the first prompt; the window system adds its frame
constexpr int ClientHeight = 167;
constexpr int OkWidth = 81, EscWidth = 89, ButtonHeight = 29, ButtonTop = 108;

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

void AskString(const std::string& prompt, std::string& text) {
  TEingabeDialog& dialog = *EingabeDialog;
  const QString qprompt = QString::fromStdString(prompt);
  const QString qtext = QString::fromStdString(text);
  const int promptWidth = QFontMetrics(dialog.Label1.font()).horizontalAdvance(qprompt);
  const TPromptLayout layout =
      LayoutPrompt(promptWidth, static_cast<int>(qtext.size()), dialog.Edit.width());

  dialog.setFixedSize(layout.Width, ClientHeight);
  dialog.OKBtn.move(layout.OkLeft, ButtonTop);
  dialog.EscBtn.move(layout.EscLeft, ButtonTop);
  dialog.Edit.setGeometry(layout.EditLeft, dialog.Edit.y(), layout.EditWidth, dialog.Edit.height());
  dialog.Edit.clear();
  dialog.Edit.setText(qtext);
  dialog.Label1.setText(qprompt);
  dialog.Label1.setGeometry(layout.LabelLeft, dialog.Label1.y(), promptWidth, dialog.Label1.height());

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
