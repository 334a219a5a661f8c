// The modal text prompt: a label, an edit field holding a proposed text, "OK" and
// "Abbruch". Cancelling ends the whole program.
#pragma once

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

class TEingabeDialog : public QDialog {
 public:
  explicit TEingabeDialog(QWidget* parent);

  QLabel Label1;
  QLabel Reason;  // why the text given before was not taken; hidden when there is none
  QLineEdit Edit;
  QPushButton OKBtn;
  QPushButton EscBtn;
  QPushButton BrowseBtn;  // "Browse...": a file dialog, as Ctrl+O

  void Naechster();    // focus the edit field and select its whole text
  void EscBtnClick();  // ends the program at once
  void BrowseBtnClick();  // a file dialog; the chosen file's path goes into the edit field
  // How much larger than designed the prompt is drawn: a screen of more dots per inch than
  // 96 that does not scale its windows itself gets a prompt as large as its text.
  double Scale() const { return scale_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void reject() override;
  // A file dropped on the prompt puts its path into the edit field.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  double scale_ = 1;
};

extern TEingabeDialog* EingabeDialog;

// Geometry of one prompt, from the prompt's width in pixels, the number of characters of
// the proposed text and the edit width the previous prompt left.
struct TPromptLayout {
  int Width;       // the dialog's width
  int OkLeft;
  int EscLeft;
  int EditWidth;   // also where the next prompt starts from
  int EditLeft;
  int LabelLeft;
};
TPromptLayout LayoutPrompt(int promptWidth, int textLength, int previousEditWidth);

// The prompt's font at its designed pixel size (the dialog draws it `Scale` times larger).
QFont DialogFont(int pixels);

// Shows `prompt` above an edit field holding `text` and returns the entered text in `text`.
// A `reason` (why the text given before was not taken) is shown under the prompt. Modal;
// cancelling ends the program.
void AskString(const std::string& prompt, std::string& text, const std::string& reason = "");
