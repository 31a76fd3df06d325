/*
 * Tests the form base class with small forms declared here, each built to provoke one behaviour.
 * Forms come from VrCreateForm, which runs the constructor, then loads the placed components, then
 * fires OnCreate; this is why a constructor can both place components and assign events.
 * Exceptions thrown in handlers are read back through the fixture's recorded messages. Other tests
 * cover key handling, event order, modal results, escaped terminal output and the silence of
 * handlers during teardown.
 */
#include "programs/common/VrForms.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "programs/common/VrApplication.h"
#include "programs/common/VrConsole.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "vornlib/core/VrException.h"

namespace vorn {
namespace {

using test::ProcessUntil;

// --- handlers: an exception ends at the handler's edge ---

class TformThrowing : public TVrForm {
public:
  // One handler throws a library exception, the other a std::runtime_error, so both kinds have to
  // be caught at the handler's edge.
  TformThrowing() {
    btnFail = new QPushButton("Fail", this);
    edtText = new QLineEdit(this);
    VrConnect(btnFail, &QPushButton::clicked, this, &TformThrowing::btnFailClick);
    VrOnKeyPress(edtText, this, &TformThrowing::edtTextKeyPress);
  }
  void btnFailClick() {
    ++Clicks;
    throw EVrConnClosedGracefully(RSConnectionClosedGracefully);
  }
  void edtTextKeyPress(char& AKey) {
    if (AKey == 'x') throw std::runtime_error("no x here");
  }
  QPushButton* btnFail;
  QLineEdit* edtText;
  int Clicks = 0;
};

class VrFormsTest : public test::TVrFormTest {};

TEST_F(VrFormsTest, ExceptionLeavingAHandlerIsShownAndQtKeepsRunning) {
  auto form = VrCreateForm<TformThrowing>();
  form->show();
  form->btnFail->click();
  auto shown = TakeMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text, "Connection Closed Gracefully.");
  EXPECT_TRUE(shown[0].IsException);
  EXPECT_EQ(shown[0].Kind, TMsgDlgType::mtError);
  EXPECT_EQ(shown[0].Caption, Application()->Title());

  // The event loop goes on: timers fire, and the same handler can fail again.
  bool fired = false;
  // The form is the timer's context object, so the timer cannot fire once the form is gone.
  QTimer::singleShot(0, form.get(), [&] { fired = true; });
  EXPECT_TRUE(ProcessUntil([&] { return fired; }));
  QTest::mouseClick(form->btnFail, Qt::LeftButton);
  EXPECT_EQ(form->Clicks, 2);
  EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{"Connection Closed Gracefully."});

  // A failing key handler swallows its key and shows the failure.
  QTest::keyClicks(form->edtText, "axb");
  // The handler throws for "x" only, so that character never reaches the edit while "a" and "b"
  // do.
  EXPECT_EQ(form->edtText->text(), "ab");
  EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{"no x here"});
}

TEST_F(VrFormsTest, FailingFormEventIsShownAndTheFormStillOpens) {
  class TformBadShow : public TVrForm {
  public:
    TformBadShow() {
      // The events are assigned in the constructor, yet OnCreate is still seen, because it fires
      // only after construction has finished.
      OnShow = [] { throw Exception("show failed"); };
      OnCreate = [this] { Created = true; };
    }
    bool Created = false;
  };
  auto form = VrCreateForm<TformBadShow>();
  EXPECT_TRUE(form->Created);
  form->show();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{"show failed"});
}

// --- keys: KeyPress handlers, the default button ---

class TformKeys : public TVrForm {
public:
  TformKeys() {
    edtURI = new QLineEdit(this);
    edtOther = new QLineEdit(this);
    btnDoIt = new QPushButton("Do &It", this);
    VrConnect(btnDoIt, &QPushButton::clicked, this, [this] { ++DoIts; });
    // The key is passed by reference and read back afterwards: 0 swallows it, another character
    // replaces it, and an unchanged one goes on to the edit. Enter arrives as 13 and backspace as
    // 8.
    VrOnKeyPress(edtURI, [this](char& AKey) {
      Keys.push_back(AKey);
      if (AKey == 13) {
        btnDoIt->click();
        AKey = 0;
      } else if (AKey == 'a') {
        AKey = 'b';
      }
    });
    SetDefaultButton(btnDoIt);
  }
  QLineEdit* edtURI;
  QLineEdit* edtOther;
  QPushButton* btnDoIt;
  std::string Keys;
  int DoIts = 0;
};

TEST_F(VrFormsTest, KeyPressHandlerSeesSwallowsAndReplacesCharacters) {
  auto form = VrCreateForm<TformKeys>();
  form->show();
  QTest::keyClicks(form->edtURI, "a1");
  QTest::keyClick(form->edtURI, Qt::Key_Return);
  QTest::keyClick(form->edtURI, Qt::Key_Backspace);
  EXPECT_EQ(form->Keys, std::string("a1\r\b"));
  EXPECT_EQ(form->edtURI->text(), "b"); // a became b, 1 was then deleted by backspace
  EXPECT_EQ(form->DoIts, 1);            // Enter was swallowed: the default button did not click again
}

TEST_F(VrFormsTest, EnterInAnEditClicksTheDefaultButtonUnlessDisabled) {
  auto form = VrCreateForm<TformKeys>();
  form->show();
  // This edit has no key handler, so Enter passes through to the default button.
  QTest::keyClick(form->edtOther, Qt::Key_Return);
  EXPECT_EQ(form->DoIts, 1);
  form->btnDoIt->setEnabled(false);
  // Uses the keypad's Enter, a separate key code in Qt. The count stays at 1 because the button is
  // disabled.
  QTest::keyClick(form->edtOther, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(form->DoIts, 1);
}

// --- loading: placed components load before the form's own events ---

std::vector<std::string> gEvents;

// Stands in for a component such as a server that must not become active while its form is still
// being built. It logs to the global gEvents, which outlives the form, so entries made during
// destruction can still be read.
class TRecorder : public TComponent {
public:
  explicit TRecorder(TComponent* AOwner, bool AFail = false) : TComponent(AOwner), FFail(AFail) {}
  void SetActive(bool AValue) {
    // A stored Active takes effect at Loaded, as a server's does.
    if (IsLoading()) FStoredActive = AValue;
    else Active = AValue;
  }
  bool Active = false;

protected:
  void Loaded() override {
    TComponent::Loaded();
    gEvents.push_back("Loaded " + Name());
    // Thrown after the log entry but before the stored value is applied, so a failing component is
    // recorded and stays inactive.
    if (FFail) throw Exception("cannot bind " + Name());
    // IsLoading() has to be false by now, or SetActive would only store the value again. For a
    // placed component the path is: SetActive(true) in the constructor stores true, Active stays
    // false, and this call finally sets it.
    if (FStoredActive) SetActive(true);
  }

private:
  bool FFail;
  bool FStoredActive = false;
};

class TformLoading : public TVrForm {
public:
  explicit TformLoading(bool AFailFirst = false, bool AHandleErrors = false) {
    First = new TRecorder(Root(), AFailFirst);
    First->SetName("First");
    First->SetActive(true);
    // Sampled here because the loading state is over by the time the test gets the form.
    LoadingInConstructor = First->IsLoading();
    ActiveInConstructor = First->Active;
    Second = new TRecorder(Root());
    Second->SetName("Second");
    Second->SetActive(true);
    if (AHandleErrors)
      OnLoadError = [](TComponent* AComponent, std::exception_ptr AError) {
        gEvents.push_back("LoadError " + AComponent->Name() + ": " + VrExceptionMessage(AError));
      };
    // Second is the last component loaded, so finding it active here shows that loading was
    // complete before OnCreate.
    OnCreate = [this] {
      gEvents.push_back("FormCreate");
      ActiveAtCreate = Second->Active;
    };
    OnDestroy = [] { gEvents.push_back("FormDestroy"); };
  }
  TRecorder* First;
  TRecorder* Second;
  bool LoadingInConstructor = false;
  // The three flags start with the opposite of what the test expects, so one that is never
  // assigned makes it fail.
  bool ActiveInConstructor = true;
  bool ActiveAtCreate = false;
};

TEST_F(VrFormsTest, PlacedComponentsLoadInOrderBeforeFormCreate) {
  // The log is shared by several tests, so each starts by emptying it. The inner block frees the
  // form, which puts "FormDestroy" in the log before the comparison.
  gEvents.clear();
  {
    auto form = VrCreateForm<TformLoading>();
    EXPECT_TRUE(form->LoadingInConstructor);
    EXPECT_FALSE(form->ActiveInConstructor);
    EXPECT_TRUE(form->ActiveAtCreate);
    EXPECT_FALSE(form->First->IsLoading());
    EXPECT_FALSE(form->Root()->IsLoading());
    EXPECT_EQ(form->First->Owner(), form->Root());
    // Created after loading: an ordinary component.
    auto* late = new TRecorder(form->Root());
    // Only components placed during construction take part in loading; one added later would never
    // get a Loaded call to end such a state.
    EXPECT_FALSE(late->IsLoading());
  }
  EXPECT_EQ(gEvents, (std::vector<std::string>{"Loaded First", "Loaded Second", "FormCreate", "FormDestroy"}));
}

TEST_F(VrFormsTest, FailedLoadedEndsCreationAfterTheOthersLoaded) {
  gEvents.clear();
  EXPECT_THROW(
      {
        try {
          VrCreateForm<TformLoading>(true);
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "cannot bind First");
          // The inner try checks the text; throwing again lets EXPECT_THROW see the exception.
          throw;
        }
      },
      Exception);
  // The error of First is held back until Second has loaded. Creation then fails without OnCreate,
  // but OnDestroy still runs for the half-created form.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"Loaded First", "Loaded Second", "FormDestroy"}));

  gEvents.clear();
  auto form = VrCreateForm<TformLoading>(true, true);
  // With OnLoadError set, the error is delivered at once, between the two loads, and creation goes
  // on. No "FormDestroy" appears because the form is still alive.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"Loaded First", "LoadError First: cannot bind First", "Loaded Second",
                                               "FormCreate"}));
}

TEST_F(VrFormsTest, FormEventsComeInTheirOrder) {
  class TformEvents : public TVrForm {
  public:
    TformEvents() {
      OnCreate = [this] { Events.push_back("Create"); };
      OnShow = [this] { Events.push_back("Show"); };
      OnActivate = [this] { Events.push_back("Activate"); };
      OnCloseQuery = [this](bool&) { Events.push_back("CloseQuery"); };
      OnClose = [this](TCloseAction&) { Events.push_back("Close"); };
      OnHide = [this] { Events.push_back("Hide"); };
    }
    std::vector<std::string> Events;
  };
  auto form = VrCreateForm<TformEvents>();
  form->show();
  RaiseWindow(form.get());
  // Activation comes from the window system and may arrive later than show(), so events are
  // processed until the third entry is there. Closing earlier could lose "Activate".
  ASSERT_TRUE(ProcessUntil([&] { return form->Events.size() >= 3; }));
  form->close();
  EXPECT_EQ(form->Events, (std::vector<std::string>{"Create", "Show", "Activate", "CloseQuery", "Close", "Hide"}));
}

// --- modal forms ---

TEST_F(VrFormsTest, ShowModalReturnsTheResultThatClosedIt) {
  class TformDialog : public TVrForm {
  public:
    TformDialog() {
      btnOk = new QPushButton("Ok", this);
      VrConnect(btnOk, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
      OnCloseQuery = [this](bool& ACanClose) {
        ++Queries;
        // Queries is 1 at the first close, which is refused, and 2 at the second, which is
        // allowed.
        ACanClose = Queries > 1;
      };
    }
    QPushButton* btnOk;
    int Queries = 0;
  };
  auto dialog = VrCreateForm<TformDialog>();
  // The first close is refused by OnCloseQuery, the second one ends the modal loop.
  QTimer::singleShot(0, dialog.get(), [&] {
    dialog->btnOk->click();
    EXPECT_TRUE(dialog->isVisible());
    // A refused close has to reset the result as well; a leftover mrOk would suggest that the
    // dialog had been answered.
    EXPECT_EQ(dialog->ModalResult(), mrNone);
    dialog->btnOk->click();
  });
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->Queries, 2);

  // The third query is allowed too, as 3 > 1. Closing without setting a result makes ShowModal
  // return mrCancel.
  QTimer::singleShot(0, dialog.get(), [&] { dialog->close(); });
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
}

// --- text for the terminal ---

// What AWrite writes to the standard stream AFd (1 or 2).
template <class F>
std::string Captured(int AFd, F&& AWrite) {
  test::TTempDir dir;
  std::FILE* stream = AFd == 1 ? stdout : stderr;
  // Text already buffered has to leave first, or it would end up in the captured file.
  std::fflush(stream);
  const int saved = dup(AFd);
  std::FILE* file = std::fopen((dir / "out").c_str(), "w");
  // Only the descriptor is redirected, so AWrite can keep using the ordinary stdout or stderr. The
  // saved duplicate leads back to the real target.
  dup2(fileno(file), AFd);
  AWrite();
  // Flushed again before the descriptor is restored; otherwise the captured text would go to the
  // real stream and the file would stay empty.
  std::fflush(stream);
  dup2(saved, AFd);
  close(saved);
  std::fclose(file);
  std::ifstream in(dir / "out", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VrTerminalText, ControlCharactersButTabAreEscaped) {
  // The bytes c2 85 encode a control character and are escaped one by one, while c2 a0 and e2 82
  // ac are printable and pass unchanged. A backslash is doubled, so text that merely looks like an
  // escape can be told from a real one.
  EXPECT_EQ(VrEscapeControlCharacters("a\tb\r\n\x1b[0m\x7f\\ \xc2\x85 \xc2\xa0 \xe2\x82\xac"),
            "a\tb\\x0d\\x0a\\x1b[0m\\x7f\\\\ \\xc2\\x85 \xc2\xa0 \xe2\x82\xac");
  // The explicit length keeps the leading zero byte in the string. The lone c2 at the end starts
  // no complete control character, so it is left alone.
  EXPECT_EQ(VrEscapeControlCharacters(std::string("\0\xc2", 2)), "\\x00\xc2");
  // Standard output gets one line; standard error one line per line of the text.
  EXPECT_EQ(Captured(1, [] { VrWriteStdoutLine("x\x1b]2;owned\x07\r\nforged"); }),
            "x\\x1b]2;owned\\x07\\x0d\\x0aforged\n");
  // Here "\r\n" counts as one line break and the carriage return disappears, whereas a single
  // stdout line shows both characters escaped.
  EXPECT_EQ(Captured(2, [] { VrWriteStderrText("Socket Error # 1\r\nbad\x1b[2J\nend"); }),
            "Socket Error # 1\nbad\\x1b[2J\nend\n");
}

TEST_F(VrFormsTest, HeadlessMirrorWritesEachItemAsOneEscapedLine) {
  const TVrCommandLine saved = Application()->CommandLine();
  TVrCommandLine headless = saved;
  headless.Headless = true;
  auto form = VrCreateForm<TVrForm>();
  auto* list = new QListWidget(form.get());
  auto* label = new TVrLabel(QString(), form.get());
  form->MirrorToStdout(list);
  form->MirrorToStdout(label);
  // Headless is switched on after the mirrors are registered, so the setting has to be consulted
  // when text is written.
  Application()->SetCommandLine(headless);
  const std::string out = Captured(1, [&] {
    // The line feed inside the item is escaped, so one item cannot look like two lines of output.
    list->addItem(VrToQ("from \x1b[31mthe\nnetwork\xc2\x9b"));
    label->SetCaption("[ \x07 ]");
    label->SetCaption("[ \x07 ]"); // shows nothing new, so writes nothing
  });
  // Restored before the check, so that a failure cannot leave later tests in headless mode.
  Application()->SetCommandLine(saved);
  EXPECT_EQ(out, "from \\x1b[31mthe\\x0anetwork\\xc2\\x9b\n[ \\x07 ]\n");
}

// --- teardown: no handler runs on a form that is being freed ---

// Counts into the test's own counter, so that a call after the form has gone is seen
// (and, under the address sanitizer, its use of the freed form too).
class TformWired : public TVrForm {
public:
  explicit TformWired(int& ACalls) : FCalls(ACalls) {
    edtFocused = new QLineEdit(this);
    edtOther = new QLineEdit(this);
    lstItems = new QListWidget(this);
    lstItems->addItems({"one", "two"});
    // These handlers hang on signals that Qt can emit while child widgets are destroyed: losing
    // focus, or a change of the current row as items are removed.
    VrOnExit(edtFocused, [this] { Note("exit"); });
    VrOnKeyPress(edtFocused, [this](char&) { Note("key"); });
    VrConnect(edtFocused, &QLineEdit::textChanged, this, [this] { Note("text"); });
    VrConnect(lstItems, &QListWidget::currentRowChanged, this, [this] { Note("row"); });
  }
  void Note(const char* AWhat) {
    Log.push_back(AWhat);
    ++FCalls;
  }
  QLineEdit* edtFocused;
  QLineEdit* edtOther;
  QListWidget* lstItems;
  std::vector<std::string> Log;

private:
  int& FCalls;
};

TEST_F(VrFormsTest, NoHandlerRunsWhileAFormIsTornDown) {
  const struct {
    const char* Name;
    bool Released; // freed the application's way, or deleted outright
  } cases[] = {{"released", true}, {"deleted", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int calls = 0;
    auto form = VrCreateForm<TformWired>(calls);
    form->show();
    RaiseWindow(form.get());
    // The edit must really hold the focus, because only then can its destruction trigger the exit
    // handler.
    form->edtFocused->setFocus();
    ASSERT_TRUE(ProcessUntil([&] { return form->edtFocused->hasFocus(); }));
    QTest::keyClicks(form->edtFocused, "a");
    form->lstItems->setCurrentRow(1);
    // The key handler runs before the text changes, so "key" precedes "text". There is no "exit"
    // since the focus has not moved.
    EXPECT_EQ(form->Log, (std::vector<std::string>{"key", "text", "row"}));
    const int before = calls;
    // reset() uses the smart pointer's deleter, while release() followed by delete bypasses it and
    // goes straight to the destructor. Handlers have to be silent on both paths.
    if (c.Released) form.reset();
    else delete form.release();
    EXPECT_EQ(calls, before);
  }
}

} // namespace
} // namespace vorn
