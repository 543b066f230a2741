// The Personal info card and its own-words editor in a real main view: keys typed into the view,
// the clipboard, the chips and their remove marks, and the machine's names line.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/engine/text/system_names.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/pill_button.hpp"
#include "view/main_window_ui.hpp"
#include "view/panels/personal_info.hpp"
#include "view/panels/settings_panel.hpp"
#include "view/panels/settings_terms.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

using core::Language;

// Keeps one real view per test and drives it through mouse and key events. A word list can stand
// in three places: the view's settings, the settings file and the chips on the panel. The helpers
// change or read them one by one, so a test can tell which of them followed a change.
class PersonalInfo : public ViewTest {
protected:
    void SetUp() override {
        core::i18n::set_language(Language::English);
        // Clipboard and language belong to the whole process, so a value left by another test
        // would leak into the pastes and texts checked here.
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        // The view goes first, so none is alive while the clipboard and the language change under
        // it.
        view_.reset();
        QGuiApplication::clipboard()->clear();
        core::i18n::set_language(Language::English);
    }

    // The card's rows show with the text check on. It is switched on in the view alone: the
    // engine hears of it only when a change runs the pipeline, so tests that only type do not
    // wait for the text models.
    void open(std::vector<std::string> terms = {}) {
        auto s = pattern_settings();
        s.text_terms = std::move(terms);
        // Stored before the view is made, because show_terms below takes the list back out of the
        // view's own settings.
        store(s);
        view_ = make_view();
        view_->resize(1500, 1400);
        view_->show();
        show_terms(view_->settings().text_terms);
        QApplication::processEvents();
    }
    // Puts `terms` on screen with the editor closed, as a fresh start would show them.
    void show_terms(std::vector<std::string> terms) {
        // These edits skip settings_changed, so the settings file does not follow. A test that
        // compares with the file calls store(view_->settings()) afterwards.
        view_->edit_settings().text_guard = true;
        view_->edit_settings().text_terms = std::move(terms);
        // Escape goes to the view as a whole, so it is sent only when an editor is open to take
        // it. It also drops half-typed text, which would otherwise run on into the next case.
        if (view_->term_input()) key(Qt::Key_Escape);
        view_->render();
    }

    [[nodiscard]] panels::SettingsPanel* panel() const { return view_->ui()->settings_panel(); }
    template <class T = QWidget>
    T* find(const QString& id) const {
        // Finds hidden widgets as well, and gives null when no child has that name.
        return panel()->findChild<T*>(id);
    }
    [[nodiscard]] panels::TermInput* input() const { return find<panels::TermInput>("term-input"); }
    void click(const QString& id) {
        QWidget* target = find(id);
        // A failed assert leaves only this helper; the calling test carries on with its next line.
        ASSERT_NE(target, nullptr) << id.toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
    }
    // Keys go to the view and not to the input widget, so the tests cover the way the view hands
    // them on.
    void type(const QString& text) { QTest::keyClicks(view_.get(), text); }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view_.get(), k, modifiers);
    }
    // A key press that carries `text` whatever the key is.
    void key_with_text(const QString& text) {
        // The event may live on the stack because sendEvent delivers it before returning. No
        // release follows.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(view_.get(), &press);
    }
    [[nodiscard]] std::string typed() const { return view_->term_input().value_or("(closed)"); }
    [[nodiscard]] std::vector<std::string> chip_words() const {
        std::vector<std::string> words;
        // Counts up from term-0 and ends at the first missing number, so a gap would cut the list
        // short. A chip that was merely hidden would still be found and counted.
        for (std::size_t i = 0;; ++i) {
            auto* chip = find(QStringLiteral("term-%1").arg(i));
            if (!chip) return words;
            words.push_back(chip->findChild<QLabel*>("term-word")->text().toStdString());
        }
    }

    // Null until open() runs; the helpers above use it unchecked, so each test that needs the view
    // calls open() first.
    std::unique_ptr<MainView> view_;
};

TEST_F(PersonalInfo, KeysReachTheEditorOnlyWhileItIsOpen) {
    open();
    EXPECT_FALSE(view_->term_input().has_value());
    EXPECT_EQ(input()->text(), QString("e.g. your name or street"));
    EXPECT_STREQ(input()->border_colour(), "#2A2A2A");
    EXPECT_EQ(input()->height(), 34);
    // With the editor closed, neither Return nor letters may open it or add a word. The empty text
    // after the click below shows that "abc" was not kept for later either.
    key(Qt::Key_Return);
    type("abc");
    EXPECT_FALSE(view_->term_input().has_value());
    EXPECT_TRUE(view_->settings().text_terms.empty());

    click("term-input");
    EXPECT_EQ(typed(), "");
    EXPECT_STREQ(input()->border_colour(), "#8B6CFF");
    type("Maple");
    EXPECT_EQ(typed(), "Maple");
    // The thin bar U+258F is appended to the shown text only; the typed text checked above does
    // not contain it.
    EXPECT_EQ(input()->text(), QString::fromUtf8("Maple\u258F"));
    // A click elsewhere leaves the editor open; only Escape closes it, dropping the text.
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(700, 300));
    EXPECT_EQ(typed(), "Maple");
    key(Qt::Key_Escape);
    EXPECT_FALSE(view_->term_input().has_value());
    EXPECT_EQ(input()->text(), QString("e.g. your name or street"));
    // Opening again starts from nothing: the "Maple" dropped by Escape does not come back.
    click("term-input");
    EXPECT_EQ(typed(), "");
}

TEST_F(PersonalInfo, AddingFollowsTheWordRules) {
    struct Case {
        const char* what;
        std::vector<std::string> listed;
        const char* typed;
        Qt::Key confirm;
        std::vector<std::string> after;
        // An added word and a word already listed both empty the editor, while a refused one stays
        // exactly as typed, outer blanks included.
        const char* left;  // the editor's text afterwards
    };
    // A word needs three characters that are not blanks: "a b" has two and is refused, "a b c" has
    // three and is stored with its inner blanks. Outer blanks are cut before storing, and a word
    // that differs from a listed one only in case is not added again.
    const Case cases[] = {
        {"trimmed, case kept", {}, "  Maple Lane  ", Qt::Key_Return, {"Maple Lane"}, ""},
        {"keypad enter", {}, "Birch", Qt::Key_Enter, {"Birch"}, ""},
        {"same word in other case", {"maple"}, "Maple", Qt::Key_Return, {"maple"}, ""},
        {"two visible characters", {}, "a b", Qt::Key_Return, {}, "a b"},
        {"three with blanks", {}, "a b c", Qt::Key_Return, {"a b c"}, ""},
        {"blanks only", {}, "   ", Qt::Key_Return, {}, "   "},
        {"appended at the end", {"Oak"}, "Elm Street", Qt::Key_Return, {"Oak", "Elm Street"}, ""},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show_terms(c.listed);
        // Brings the file in line with the view before the key press. Otherwise "two visible
        // characters", which expects an empty list, could still read the "maple" of the case
        // before it from the file.
        store(view_->settings());
        // show_terms has closed any editor left open by the previous case, so this click always
        // starts with empty text.
        click("term-input");
        type(QString::fromUtf8(c.typed));
        key(c.confirm);
        EXPECT_EQ(view_->settings().text_terms, c.after);
        EXPECT_EQ(core::Settings::load().text_terms, c.after);
        EXPECT_EQ(typed(), c.left);
        EXPECT_EQ(chip_words(), c.after);
    }
}

TEST_F(PersonalInfo, EnterWithModifiersStillAdds) {
    open();
    click("term-input");
    type("Cedar");
    // Return adds whatever modifiers are held, unlike V, where they decide between pasting and
    // typing.
    key(Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(view_->settings().text_terms, std::vector<std::string>{"Cedar"});
}

TEST_F(PersonalInfo, AddOnAClosedEditorOpensItAndAddsNothing) {
    open();
    // On a closed editor the button acts like a click on the input. The second click below finds
    // it open, adds the word and leaves the editor open and empty for the next one.
    click("term-add");
    EXPECT_EQ(typed(), "");
    EXPECT_STREQ(input()->border_colour(), "#8B6CFF");
    EXPECT_TRUE(view_->settings().text_terms.empty());
    type("Willow");
    click("term-add");
    EXPECT_EQ(view_->settings().text_terms, std::vector<std::string>{"Willow"});
    EXPECT_EQ(typed(), "");
}

TEST_F(PersonalInfo, TypingStopsAtEightyCharactersButAPasteDoesNot) {
    open();
    click("term-input");
    type(QString(79, QChar('x')));
    key_with_text(QString::fromUtf8("ß"));  // the 80th, two bytes: the limit counts characters
    // Both further keys are dropped: the text now has 80 characters in 81 bytes, so a limit
    // counted in bytes would already have refused the ß.
    type("y");
    key_with_text(QString::fromUtf8("é"));
    EXPECT_EQ(typed(), std::string(79, 'x') + "ß");

    // The editor is full for typing, yet the paste goes in uncut: 80 + 200 = 280 characters.
    QGuiApplication::clipboard()->setText(QString(200, QChar('p')));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(typed(), std::string(79, 'x') + "ß" + std::string(200, 'p'));
}

TEST_F(PersonalInfo, APasteTakesTheFirstLineWhole) {
    struct Case {
        const char* what;
        // No value means the clipboard is cleared, which is a different case from text with an
        // empty first line.
        std::optional<QString> clipboard;
        Qt::KeyboardModifiers modifiers;
        std::string appended;
    };
    // The first line ends at "\n", and a "\r" before it is dropped too. "\nlater" therefore
    // appends nothing and does not fall through to the second line. A pasted tab is kept, although
    // typed control characters are ignored.
    const Case cases[] = {
        {"crlf", QString("Birch Road\r\nsecond line"), Qt::ControlModifier, "Birch Road"},
        {"lf", QString("one\ntwo"), Qt::ControlModifier, "one"},
        {"super key", QString("Aspen"), Qt::MetaModifier, "Aspen"},
        {"with shift", QString("Aspen"), Qt::ControlModifier | Qt::ShiftModifier, "Aspen"},
        {"empty first line", QString("\nlater"), Qt::ControlModifier, ""},
        {"no filter", QString::fromUtf8("tab\there"), Qt::ControlModifier, "tab\there"},
        {"no text", std::nullopt, Qt::ControlModifier, ""},
        {"plain v types", QString("ignored"), Qt::NoModifier, "v"},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is confirmed in these cases, so the editor is still open with the last text;
        // this closes it and "ab" starts afresh.
        show_terms({});
        click("term-input");
        type("ab");
        if (c.clipboard)
            QGuiApplication::clipboard()->setText(*c.clipboard);
        else
            QGuiApplication::clipboard()->clear();
        key(Qt::Key_V, c.modifiers);
        EXPECT_EQ(typed(), "ab" + c.appended);
    }
}

TEST_F(PersonalInfo, BackspaceRemovesAWholeCharacter) {
    open();
    click("term-input");
    // Backspace on empty text leaves the editor open: a closed one would read "(closed)" here.
    key(Qt::Key_Backspace);
    EXPECT_EQ(typed(), "");
    type("a");
    key_with_text(QString::fromUtf8("ß"));
    key(Qt::Key_Backspace);
    EXPECT_EQ(typed(), "a");
    // This character takes four bytes in UTF-8 and two units in a QString. A Backspace that
    // removed a single byte or unit would leave a broken rest behind the "a".
    QGuiApplication::clipboard()->setText(QString::fromUtf8("😀"));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(typed(), "a\xF0\x9F\x98\x80");
    key(Qt::Key_Backspace);
    EXPECT_EQ(typed(), "a");
}

TEST_F(PersonalInfo, KeysWithoutPrintableTextAreIgnored) {
    open();
    click("term-input");
    type("ab");
    // Ctrl+A neither types an "a" nor selects the text, and Left does not move the insertion
    // point: the é below still lands at the end.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Left);
    // One sample from each group of control characters: below 0x20, the single 0x7F, and 0x80 to
    // 0x9F. The é at 0xE9 must pass, so the filter cannot simply stop at ASCII.
    key_with_text(QString(QChar(0x07)));
    key_with_text(QString(QChar(0x7F)));
    key_with_text(QString(QChar(0x85)));
    key_with_text(QString::fromUtf8("é"));
    EXPECT_EQ(typed(), "ab\xC3\xA9");
}

TEST_F(PersonalInfo, TheRemoveMarkRemovesTheWordItWasDrawnFor) {
    struct Case {
        const char* what;
        std::vector<std::string> drawn;
        std::size_t clicked;
        std::vector<std::string> now;  // the list when the click arrives
        std::vector<std::string> after;
    };
    // The place counts first: if the list still holds the drawn word at the clicked index, that
    // entry goes. Otherwise the first equal word goes, or none. In "first equal copy" the mark was
    // drawn for "beta" at 1, where "y" now stands, so the "beta" at 0 is removed and {"y", "beta"}
    // remains. In "index gone" the list has no entry 1 left.
    const Case cases[] = {
        {"unchanged list",
         {"alpha", "beta", "gamma"},
         1,
         {"alpha", "beta", "gamma"},
         {"alpha", "gamma"}},
        {"word moved", {"alpha", "beta", "gamma"}, 1, {"zeta", "alpha", "beta"}, {"zeta", "alpha"}},
        {"word gone", {"alpha", "beta"}, 1, {"alpha", "delta"}, {"alpha", "delta"}},
        {"index gone", {"alpha", "beta"}, 1, {"alpha"}, {"alpha"}},
        {"duplicate at its place", {"beta", "beta"}, 1, {"beta", "beta"}, {"beta"}},
        {"first equal copy", {"x", "beta"}, 1, {"beta", "y", "beta"}, {"y", "beta"}},
        {"the last chip", {"solo"}, 0, {"solo"}, {}},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show_terms(c.drawn);
        // The file starts with the drawn list, so in "word gone" it can hold {"alpha", "delta"}
        // only if the click itself saved.
        store(view_->settings());
        // The mark clicked below is chosen by its number, so the chips must match the drawn list
        // first.
        ASSERT_EQ(chip_words(), c.drawn);
        // Changed behind the panel's back: the chips still show the drawn list.
        view_->edit_settings().text_terms = c.now;
        click(QStringLiteral("term-x-%1").arg(c.clicked));
        EXPECT_EQ(view_->settings().text_terms, c.after);
        // The change was saved in every case, also when nothing was removed.
        EXPECT_EQ(core::Settings::load().text_terms, c.after);
        // The click also redraws the chips, which until then showed the old list.
        EXPECT_EQ(chip_words(), c.after);
    }
}

TEST_F(PersonalInfo, TheMasterSwitchHidesTheRowsAndTheEditorKeepsItsState) {
    open({"Oak"});
    click("term-input");
    type("Map");
    const char* rows[] = {"text-system-row", "text-email-row", "text-phone-row", "terms-row"};
    view_->edit_settings().text_guard = false;
    view_->render();
    // isVisibleTo asks about the widget relative to the panel, so the answer does not depend on
    // the panel being on screen. The row with the master switch has to stay, or the check could
    // not be turned on again here.
    EXPECT_TRUE(find("text-guard-row")->isVisibleTo(panel()));
    // The rows are hidden, not destroyed: find() must still return them.
    for (const char* row : rows) EXPECT_FALSE(find(row)->isVisibleTo(panel())) << row;
    // Still open: keys keep going to it while the rows are away.
    type("le");
    EXPECT_EQ(typed(), "Maple");

    view_->edit_settings().text_guard = true;
    view_->render();
    for (const char* row : rows) EXPECT_TRUE(find(row)->isVisibleTo(panel())) << row;
    EXPECT_EQ(input()->text(), QString::fromUtf8("Maple\u258F"));
    EXPECT_EQ(chip_words(), std::vector<std::string>{"Oak"});
}

TEST_F(PersonalInfo, ClickingTheInputStopsAHotkeyRecording) {
    open();
    view_->hotkey_button_clicked(0);
    // Without an armed recorder the check below would pass without testing anything, so the test
    // is skipped instead.
    if (view_->recording_slot() == kNone) GTEST_SKIP() << "the recorder does not arm in this build";
    click("term-input");
    // One click has to do both: end the recording and open the editor.
    EXPECT_EQ(view_->recording_slot(), kNone);
    EXPECT_EQ(typed(), "");
}

TEST_F(PersonalInfo, TheNamesLineListsTheMachinesNames) {
    struct Case {
        std::vector<std::string> names;
        const char* english;
        const char* german;
    };
    // A list holding only an empty name counts as no names. Real names are joined in their given
    // order and never translated; only the fallback text follows the language.
    const Case cases[] = {
        {{}, "None found", "Keine gefunden"},
        {{""}, "None found", "Keine gefunden"},
        {{"WORKSTATION"}, "WORKSTATION", "WORKSTATION"},
        {{"studio-pc", "anna", "Anna Berg"},
         "studio-pc, anna, Anna Berg",
         "studio-pc, anna, Anna Berg"},
    };
    for (const Case& c : cases) {
        core::i18n::set_language(Language::English);
        EXPECT_EQ(panels::system_names_line(c.names), QString::fromUtf8(c.english));
        core::i18n::set_language(Language::German);
        EXPECT_EQ(panels::system_names_line(c.names), QString::fromUtf8(c.german));
    }
    // The card's fallback text is checked in English further down, and the loop ends in German.
    core::i18n::set_language(Language::English);

    // The card asks its source on every refresh and shows the line whatever the switch says.
    open();
    std::vector<std::string> names;
    int asked = 0;
    // The source captures `names` and `asked` by reference, so both are declared before the card
    // and its owner and outlive them.
    panels::PanelSection card = panels::personal_info_section(*view_, [&] {
        ++asked;
        return names;
    });
    // No panel takes this section's widget, so the test has to delete it.
    std::unique_ptr<QWidget> owner(card.widget);
    auto* row = card.widget->findChild<ui::SettingRow*>("text-system-row");
    ASSERT_NE(row, nullptr);
    view_->edit_settings().text_system_names = false;
    card.refresh();
    EXPECT_EQ(row->hint()->text(), QString("None found"));
    names = {"studio-pc", "anna"};
    card.refresh();
    EXPECT_EQ(row->hint()->text(), QString("studio-pc, anna"));
    // Two refreshes, two questions: building the section asks nothing, and no answer is kept from
    // one refresh to the next.
    EXPECT_EQ(asked, 2);

    // The panel itself shows the engine's own list.
    EXPECT_EQ(find<ui::SettingRow>("text-system-row")->hint()->text(),
              panels::system_names_line(engine::text::system_names()));
}

}  // namespace
}  // namespace kestrovane::view::testing
