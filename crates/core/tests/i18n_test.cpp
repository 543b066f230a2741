/*
 * Checks the translation layer: the compiled-in tables, their parser, the lookup through tr, and
 * how a language is chosen from codes, names and the environment. The list of English texts is the
 * reference: each table must hold exactly these keys in this order, and a scan of the source tree
 * requires literals passed to tr to be in it. The chosen language is process-wide state that tr,
 * label and privacy_url read, so tests set it first and the fixture puts English back.
 */
#include "kestrovane/core/i18n.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "kestrovane/core/types.hpp"

namespace kestrovane::core {
namespace {

namespace fs = std::filesystem;

// The English texts of the tables, in table order.
constexpr std::array<std::string_view, 215> kEnglish = {
    "Middle click",
    "Mouse 4",
    "Mouse 5",
    "Quit Kestrovane",
    "Nothing to stream yet",
    "Pick a display, window or capture card in Sources.",
    "Update {} – install & restart",
    "Downloading update…",
    "Installing update…",
    "Restarting…",
    "Update failed – details in Settings",
    "Streaming mature games safely",
    "Blackout",
    "Protection off",
    "Getting ready",
    "Protected by on-device AI",
    "Get Kestrovane",
    "Screen recording needed",
    "macOS asks once. Afterwards restart Kestrovane.",
    "The X display could not be opened. Start Kestrovane in your desktop session.",
    "Grant access",
    "Camera access needed",
    "Allow access to use a webcam or capture card.",
    "The camera cannot be opened. Check that your user is in the video group.",
    "Sources",
    "Displays",
    "Windows",
    "Cameras",
    "No displays found.",
    "No windows found.",
    "No cameras found.",
    "No source",
    "Stream live (delay discarded)",
    "Stream",
    "buffering",
    "Pick a display, window or camera in Sources",
    "LIVE PREVIEW",
    "Your stream shows a black screen",
    "Unprotected",
    "Nothing is being censored",
    "Ready",
    "Pick a source to start",
    "Starting",
    "Loading the AI – picture stays hidden",
    "Censoring",
    "NSFW content is hidden right now",
    "Protected",
    "Every frame is scanned before output",
    "Live",
    "Not installed",
    "Off",
    "Protection",
    "Rebuild delay",
    "Discard",
    "Live – no delay",
    "buffered",
    "Output",
    "AI",
    "Latency",
    "Camera",
    "Settings",
    "Resolution",
    "Frame rate",
    "Virtual camera",
    "Shows up as “Kestrovane Camera”",
    "Stream delay",
    "Viewers see it later",
    "Delay your game audio in OBS by the same amount (Advanced Audio Properties → Sync Offset). "
    "Discard drops everything viewers haven't seen yet and goes live; Rebuild brings the delay "
    "back (viewers see black meanwhile).",
    "Install the camera extension once. macOS will ask you to allow it in System Settings.",
    "Set up the camera once (Windows 11). Windows asks for administrator rights.",
    "Set up the camera once via v4l2loopback. Linux asks for your password.",
    "Install virtual camera",
    "Detection",
    "Model",
    "640 px scan · lowest load",
    "1024 px scan · recommended",
    "1280 px scan · small thumbnails",
    "Sensitivity",
    "Lower = censors earlier",
    "Scan before show",
    "Every frame is checked before output",
    "Scene check",
    "Off – only body parts are found (much weaker)",
    "Preparing · first start ~1 min",
    "Recommended · finds whole scenes",
    "Hold",
    "Keep censoring after the last hit",
    "Censor area",
    "How much around each hit is hidden",
    "Censor",
    "Style",
    "Area",
    "Strength",
    "Categories",
    "Hotkeys",
    "Toggle protection",
    "Discard / rebuild delay",
    "Global: works while your game is focused. Side and middle mouse buttons work too.",
    "Discord status",
    "Shows Kestrovane with a link to the website in your profile",
    "Language",
    "Updates",
    "Debug",
    "Show detections",
    "Outline censored areas in the preview",
    "Scene check unavailable",
    "Checking for updates…",
    "up to date",
    "Version {} is available",
    "Downloading…",
    "Installing…",
    "Update failed",
    "Check automatically",
    "Looks for new versions on start and every few hours",
    "Install & restart",
    "Check now",
    "Background",
    "Color",
    "No image yet – e.g. your channel logo",
    "Change…",
    "Choose image…",
    "Remove",
    "Image",
    "PNG with transparency works best",
    "Use as censor image",
    "Press keys or mouse button…",
    "Requesting…",
    "Approve Kestrovane in System Settings → General → Login Items & Extensions.",
    "Confirm the administrator prompt to continue.",
    "Installed. The camera is ready.",
    "Installed. Restart your computer to finish.",
    "Failed",
    "The app must be signed and run from /Applications.",
    "On",
    "System",
    "Blur",
    "Pixelate",
    "Regions",
    "Full frame",
    "Fast",
    "Accurate",
    "Genitals (covered)",
    "Face (female)",
    "Buttocks",
    "Breasts",
    "Genitals (female)",
    "Chest (male)",
    "Anus",
    "Feet",
    "Belly (covered)",
    "Feet (covered)",
    "Armpits (covered)",
    "Armpits",
    "Face (male)",
    "Belly",
    "Genitals (male)",
    "Anus (covered)",
    "Breasts (covered)",
    "Buttocks (covered)",
    "Display",
    "Window",
    "Test pattern",
    "Animated bars · no permission needed",
    "Main display",
    "Accept",
    "Before you start",
    "By clicking Accept, you agree to the Terms of Use and the Privacy Policy.",
    "Legal",
    "Legal notice",
    "No AI is perfect – you remain responsible for your stream.",
    "Privacy Policy",
    "Quit",
    "Kestrovane helps you hide nudity, but no AI is perfect. It can miss things or censor too "
    "much.",
    "Kestrovane is free and comes without any guarantee that your stream follows platform rules.",
    "Terms of Use",
    "Third-party licenses",
    "You are responsible for what you stream. Check your output and keep the blackout hotkey "
    "ready.",
    "Live preview",
    "Pauses in the background to save GPU",
    "Preview off",
    "Preview paused",
    "Kestrovane is in the background, so the preview is paused to save GPU. Your stream and the "
    "virtual camera keep running.",
    "The live preview is turned off in Settings → Output. Your stream and the virtual camera keep "
    "running.",
    "Add",
    "Any address, without adding it",
    "Any number, without adding it",
    "Computer and user name",
    "Email addresses",
    "Hide personal text",
    "Names, addresses and PC names in the picture",
    "None found",
    "Personal info",
    "Phone numbers",
    "Text check unavailable",
    "Your name, address, … – each at least 3 characters",
    "Your words",
    "e.g. your name or street",
    "Detect nudity",
    "Body parts and whole scenes",
    "Off – only personal info is hidden",
    "Personal info is hidden right now",
    "Nudity and personal info checks are off",
    "Stop hiding the app",
    "For screenshots of Kestrovane – it also shows up in your stream capture. Resets on restart.",
    "Save insights",
    "Last 5 minutes of performance data as a text file – for bug reports",
    "Save",
    "Saved:",
    "Could not save",
    "Output window",
    "The censored picture as a window – pick it in Discord, Zoom or browser screen sharing",
    "Open",
    "Close",
    "Kestrovane Output",
    "The camera set-up program could be changed without administrator rights, so it is not run "
    "as administrator. Install Kestrovane with \"cmake --install\" into a folder owned by root "
    "(such as /opt/kestrovane), or set up the camera by hand as apps/camera-extension/README.md "
    "describes"};

// English and German are absent because they need no table: English is the key itself, and German
// is passed to tr as its second argument.
constexpr std::array<Language, 9> kTableLanguages = {Language::Spanish,
                                                     Language::French,
                                                     Language::PortugueseBr,
                                                     Language::Turkish,
                                                     Language::Arabic,
                                                     Language::Hindi,
                                                     Language::Japanese,
                                                     Language::ChineseSimplified,
                                                     Language::ChineseTraditional};

// Every test leaves the process in the start state: English.
class I18nTest : public ::testing::Test {
protected:
    // The language outlives a single test, so without this a later test would start in whatever
    // language the previous one chose.
    void TearDown() override { i18n::set_language(Language::English); }
};

// Splits into views of the given text, which must outlive the result. Blank lines are kept, but a
// final line feed adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would remove nothing and
        // the last line would repeat forever.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Counts occurrences of `what`, advancing one character after each hit, so overlapping hits would
// count too. For the "{}" used here they cannot occur.
std::size_t count_of(std::string_view s, std::string_view what) {
    std::size_t n = 0;
    for (auto pos = s.find(what); pos != std::string_view::npos; pos = s.find(what, pos + 1)) ++n;
    return n;
}

// Compares the raw lines rather than the parsed map, because a map would hide wrong order and
// repeated keys.
TEST_F(I18nTest, EveryTableHoldsTheSameTextsInOrderWithRealTranslations) {
    for (Language lang : kTableLanguages) {
        SCOPED_TRACE(std::string(name(lang)));
        const std::string_view text = i18n::table_text(lang);
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(text.ends_with('\n'));
        EXPECT_EQ(text.find('\r'), std::string_view::npos);
        const auto lines = lines_of(text);
        // One header line comes before the texts. The check is fatal because the loop below
        // indexes lines[i + 1] without a bounds check of its own.
        ASSERT_EQ(lines.size(), kEnglish.size() + 1);
        EXPECT_EQ(lines[0],
                  "# Kestrovane – " + std::string(language_code(lang)) +
                      ". Zeile: englischer Text <TAB> Übersetzung (siehe crates/core/src/i18n).");
        std::size_t unchanged = 0;
        for (std::size_t i = 0; i < kEnglish.size(); ++i) {
            const std::string_view line = lines[i + 1];
            const auto tab = line.find('\t');
            // Fatal because the substr calls below rely on a real tab position.
            ASSERT_NE(tab, std::string_view::npos) << line;
            const std::string_view key = line.substr(0, tab);
            const std::string_view value = line.substr(tab + 1);
            EXPECT_EQ(key, kEnglish[i]) << "line " << i + 2;
            EXPECT_FALSE(value.empty()) << key;
            // The parser would accept a second tab as part of the value, so a stray one has to be
            // caught here.
            EXPECT_EQ(value.find('\t'), std::string_view::npos) << key;
            // A translation must keep as many placeholders as its key: "Update {} – install &
            // restart" needs exactly one.
            EXPECT_EQ(count_of(value, "{}"), count_of(key, "{}")) << key;
            if (value == key) ++unchanged;
        }
        // Names such as "AI" or "Anus" may stay as they are; the rest must be translated.
        EXPECT_LT(unchanged, 12u);
        // The lookup map holds every English text.
        EXPECT_EQ(i18n::parse_table(text).size(), kEnglish.size());
    }
    // A set collapses repeats, so equal sizes prove that the reference list has no duplicate. A
    // duplicate key would also lose one of its translations, since the parser keeps the last.
    EXPECT_EQ(std::set<std::string_view>(kEnglish.begin(), kEnglish.end()).size(), kEnglish.size());
}

// Decodes the C++ string literal starting at `pos` (just after its opening quote), joining
// adjacent literals; returns false for forms the scan does not understand.
bool read_literal(const std::string& src, std::size_t pos, std::string& out) {
    // Each round decodes one literal and then looks for another one directly after it.
    while (true) {
        while (pos < src.size() && src[pos] != '"') {
            char c = src[pos++];
            // A plain literal cannot span lines, so a raw line break means that the scan has
            // misread the source.
            if (c == '\n') return false;
            if (c == '\\' && pos < src.size()) {
                // Only these simple escapes are decoded. Others, such as hex or Unicode escapes,
                // make the function give up rather than return a wrong text.
                const char e = src[pos++];
                switch (e) {
                    case 'n':
                        c = '\n';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case '\\':
                        c = '\\';
                        break;
                    case '"':
                        c = '"';
                        break;
                    case '\'':
                        c = '\'';
                        break;
                    default:
                        return false;
                }
            }
            out += c;
        }
        // The source ended before a closing quote.
        if (pos >= src.size()) return false;
        ++pos;
        // Adjacent literals form one text, even across lines: "ab" followed by "cd" yields abcd.
        // Anything else after the white space, such as a comma, ends the text.
        const auto next = src.find_first_not_of(" \t\r\n", pos);
        if (next == std::string::npos || src[next] != '"') return true;
        pos = next + 1;
    }
}

// Finds the calls by scanning source text, so it only sees those whose first argument is a string
// literal. Calls that pass a variable do not match the pattern.
TEST_F(I18nTest, EveryTextPassedToTrInTheCodeIsInTheTables) {
    const fs::path root = KESTROVANE_SOURCE_DIR;
    // Without this, a wrong source path would only show up as too few calls at the end.
    ASSERT_TRUE(fs::is_directory(root / "crates" / "core")) << root;
    const std::set<std::string_view> known(kEnglish.begin(), kEnglish.end());
    // tr( or i18n::tr( as a call, not as the end of another name such as str( or ptr(.
    const std::regex call(R"((^|[^A-Za-z0-9_])tr\s*\(\s*")");
    // Counts the literals actually checked, so that a pattern which stops matching fails the test
    // instead of passing with nothing checked.
    std::size_t calls = 0;
    for (const char* top : {"crates", "apps", "platform"}) {
        if (!fs::is_directory(root / top)) continue;
        for (auto it = fs::recursive_directory_iterator(root / top);
             it != fs::recursive_directory_iterator(); ++it) {
            const auto& p = it->path();
            if (it->is_directory() &&
                (p.filename() == "tests" || p.filename().string().starts_with("build"))) {
                // Keeps the iterator from descending; `continue` alone would skip just the
                // directory entry. Test folders have to stay out because tests such as the one for
                // tr pass texts that are deliberately not in the tables.
                it.disable_recursion_pending();
                continue;
            }
            const auto ext = p.extension();
            if (!it->is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
            std::ifstream in(p, std::ios::binary);
            // The regex iterator below refers into this string, so it has to stay alive and
            // unchanged during the loop.
            const std::string src{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
            for (std::sregex_iterator m(src.begin(), src.end(), call), end; m != end; ++m) {
                std::string text;
                // The pattern ends with the opening quote, so the match end is the first character
                // of the text. For a source starting with a space and then tr("AI"), the match is
                // 5 characters long and position 5 is the A.
                const auto start = static_cast<std::size_t>(m->position() + m->length());
                // Literals in a form that read_literal rejects are passed over and not counted.
                if (!read_literal(src, start, text)) continue;
                ++calls;
                EXPECT_TRUE(known.contains(text))
                    << p << ": \"" << text << "\" is missing from the tables";
            }
        }
    }
    // At least the label names of the shared types go through tr.
    EXPECT_GE(calls, 18u);
}

TEST_F(I18nTest, TableParsing) {
    // Each line stands for one parsing rule: a comment, an empty line, a blank line that contains
    // a tab, extra tabs, a missing tab, an indented #, a repeated key, a CRLF ending, outer spaces
    // and a missing final line feed.
    const std::string_view table =
        "# comment line\tignored\n"
        "\n"
        "   \t \n"
        "Key\tValue\twith tab\n"
        "NoTab line\n"
        "  # not a comment\tkept\n"
        "Twice\tfirst\n"
        "Twice\tsecond\n"
        "Crlf\twindows\r\n"
        " Spaced \t value \n"
        "Last\tno newline";
    const auto map = i18n::parse_table(table);
    // Of the 11 lines, the comment, the two blank ones and the one without a tab are dropped. The
    // two "Twice" lines share a key, which leaves 6 entries.
    EXPECT_EQ(map.size(), 6u);
    // A carriage return is part of the line break only right before a line feed.
    EXPECT_EQ(i18n::parse_table("Key\tvalue\r").at("Key"), "value\r");
    // Only one carriage return belongs to the line ending; the one before it stays in the value.
    EXPECT_EQ(i18n::parse_table("Key\tvalue\r\r\n").at("Key"), "value\r");
    // Only the first tab separates key and value.
    EXPECT_EQ(map.at("Key"), "Value\twith tab");
    EXPECT_FALSE(map.contains("NoTab line"));
    EXPECT_FALSE(map.contains("# comment line"));
    // A # marks a comment only at the very start of a line; after spaces it is part of the key.
    EXPECT_EQ(map.at("  # not a comment"), "kept");
    EXPECT_EQ(map.at("Twice"), "second");
    EXPECT_EQ(map.at("Crlf"), "windows");
    // Neither side is trimmed. This matters because tr looks for the exact key.
    EXPECT_EQ(map.at(" Spaced "), " value ");
    EXPECT_EQ(map.at("Last"), "no newline");
}

TEST_F(I18nTest, LanguageFromCode) {
    struct Case {
        const char* code;
        std::optional<Language> expected;
    };
    // Case, surrounding white space, encoding and modifier do not matter, and most regions do not
    // either: pt-PT gives the Brazilian table. Chinese is the exception, where Hant, TW, HK or MO
    // select Traditional and the rest Simplified. The language part must match as a whole, so
    // "eng" and "-en" give nothing. The literal before "es_MX" is split because the hex escape
    // would otherwise take in the letter e.
    const Case cases[] = {
        {"en_US.UTF-8", Language::English},
        {"de-AT", Language::German},
        {"de_DE@euro", Language::German},
        {"pt-PT", Language::PortugueseBr},
        {"pt_BR", Language::PortugueseBr},
        {"zh_TW", Language::ChineseTraditional},
        {"zh-Hant-HK", Language::ChineseTraditional},
        {"zh_HK.UTF-8", Language::ChineseTraditional},
        {"zh-MO", Language::ChineseTraditional},
        {"zh-Hans-CN", Language::ChineseSimplified},
        {"zh", Language::ChineseSimplified},
        {"zh_SG", Language::ChineseSimplified},
        {"  FR \n", Language::French},
        {"\xC2\xA0"
         "es_MX\xE3\x80\x80",
         Language::Spanish},
        {"ES", Language::Spanish},
        {"tr_TR.UTF-8", Language::Turkish},
        {"ar-EG", Language::Arabic},
        {"hi_IN", Language::Hindi},
        {"ja.UTF-8", Language::Japanese},
        {"C", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"eng", std::nullopt},
        {"it_IT", std::nullopt},
        {"-en", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(language_from_code(c.code), c.expected) << "'" << c.code << "'";
    }
}

TEST_F(I18nTest, NamesAndCodes) {
    for (Language lang : kAllLanguages) {
        // A round trip over all languages, which fails if two share a name or one is missing from
        // the reverse lookup.
        EXPECT_EQ(language_from_name(name(lang)), lang);
    }
    EXPECT_EQ(name(Language::PortugueseBr), "PortugueseBr");
    EXPECT_EQ(language_code(Language::German), "de");
    EXPECT_EQ(language_code(Language::PortugueseBr), "pt-BR");
    EXPECT_EQ(language_code(Language::ChineseTraditional), "zh-TW");
    // English has an empty code, which matches its privacy address having no language part.
    EXPECT_EQ(language_code(Language::English), "");
    // Unlike codes, names are matched with their exact case.
    EXPECT_FALSE(language_from_name("german").has_value());
}

TEST_F(I18nTest, TrInEachLanguage) {
    EXPECT_EQ(i18n::current_language(), Language::English);
    // In English the first argument is returned and the German text plays no part.
    EXPECT_EQ(i18n::tr("Sources", "Quellen"), "Sources");

    EXPECT_EQ(i18n::set_language(Language::German), Language::German);
    EXPECT_EQ(i18n::tr("Sources", "Quellen"), "Quellen");
    // German needs no table entry.
    EXPECT_EQ(i18n::tr("Not a table text", "Kein Tabellentext"), "Kein Tabellentext");

    EXPECT_EQ(i18n::set_language(Language::Spanish), Language::Spanish);
    EXPECT_EQ(i18n::tr("Sources", "Quellen"), "Fuentes");
    // The placeholder comes back unfilled, since tr only looks texts up. The German argument "x"
    // is not used in Spanish.
    EXPECT_EQ(i18n::tr("Update {} – install & restart", "x"),
              "Actualización {}: instalar y reiniciar");
    // Texts without an entry (fixed labels such as a resolution) come back in English, unchanged.
    const std::string_view fixed = "1920 × 1080";
    // Compares addresses, not contents: a missing entry must return the very view passed in.
    EXPECT_EQ(i18n::tr(fixed, "1920 × 1080").data(), fixed.data());
    // Exact keys only: no trimming, no case folding.
    EXPECT_EQ(i18n::tr("sources", "quellen"), "sources");
    EXPECT_EQ(i18n::tr("Sources ", "Quellen "), "Sources ");

    for (Language lang : kTableLanguages) {
        i18n::set_language(lang);
        const std::string_view table = i18n::table_text(lang);
        const std::string_view got = i18n::tr("Privacy Policy", "Datenschutzerklärung");
        // A missing entry would fall back to the English text, so a different result shows that
        // the lookup succeeded in this language.
        EXPECT_NE(got, "Privacy Policy") << name(lang);
        // The answer points into the compiled-in table: nothing is copied.
        EXPECT_GE(got.data(), table.data());
        // The end may equal the table's end, since both point one past their last character.
        EXPECT_LE(got.data() + got.size(), table.data() + table.size());
    }
}

TEST_F(I18nTest, LabelNamesAreTranslated) {
    i18n::set_language(Language::French);
    for (Label l : kAllLabels) EXPECT_FALSE(label(l).empty());
    // The label text follows the language set just before, so the same call gives a different text
    // after a switch.
    EXPECT_EQ(label(Label::FeetExposed), "Pieds");
    i18n::set_language(Language::Japanese);
    EXPECT_EQ(label(Label::ButtocksExposed), "お尻");
}

// Eight threads look up the same text at once, and all of them must get the same answer.
TEST_F(I18nTest, ConcurrentFirstUseBuildsOneMap) {
    i18n::set_language(Language::Hindi);
    std::vector<std::thread> threads;
    std::array<std::string_view, 8> results{};
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each thread writes only its own slot of a fixed-size array, so the results need no lock.
        // They are read after the joins.
        threads.emplace_back([&results, i] { results[i] = i18n::tr("Settings", "Einstellungen"); });
    }
    for (auto& t : threads) t.join();
    for (auto r : results) {
        EXPECT_EQ(r, "सेटिंग्स");
        // The address must match as well, so the threads share one stored text rather than holding
        // equal copies.
        EXPECT_EQ(r.data(), results[0].data());
    }
}

TEST_F(I18nTest, PrivacyUrl) {
    const std::string base = KESTROVANE_SITE_URL;
    // The path uses the language code in lower case, so pt-BR becomes /pt-br. English has no such
    // part.
    const std::pair<Language, std::string> cases[] = {
        {Language::English, base + "/privacy"},
        {Language::German, base + "/de/privacy"},
        {Language::PortugueseBr, base + "/pt-br/privacy"},
        {Language::ChineseTraditional, base + "/zh-tw/privacy"},
        {Language::ChineseSimplified, base + "/zh-cn/privacy"},
        {Language::Arabic, base + "/ar/privacy"},
    };
    for (const auto& [lang, url] : cases) {
        // privacy_url takes no argument and reads the current language, so it has to be set before
        // the call.
        i18n::set_language(lang);
        EXPECT_EQ(legal::privacy_url(), url) << name(lang);
    }
}

// The Auto resolution reads process-wide inputs (environment, a file next to the test program),
// so all of its cases run in one test, one after the other.
TEST_F(I18nTest, AutoResolutionOrder) {
    // The Linux link to the running program gives the real folder of the executable, which is
    // where the language file is looked for.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    const fs::path file = exe.parent_path() / "language";
    // The cases below overwrite and delete this file, so the test stops before touching one that
    // it did not create.
    ASSERT_FALSE(fs::exists(file)) << "a stray language file next to the test program: " << file;
    // The fields stand in order of precedence, highest first. A nullptr means that the source is
    // absent, while "" sets the variable to an empty value.
    struct Env {
        const char* kestrovane_lang;
        const char* file_content;  // nullptr: no file
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
    };
    struct Case {
        const char* what;
        Env env;
        Language expected;
    };
    const Case cases[] = {
        {"variable wins", {"ja_JP", "fr", "de", "es", "tr", "ar"}, Language::Japanese},
        {"bad variable, file next",
         {"klingon", " fr\n", "de", nullptr, nullptr, nullptr},
         Language::French},
        {"variable not UTF-8, file next",
         {"\xff\xfe", "tr", "de", nullptr, nullptr, nullptr},
         Language::Turkish},
        {"unknown file, system list",
         {"xx", "??", "it:de:fr", nullptr, nullptr, nullptr},
         Language::German},
        {"file not UTF-8, system list",
         {nullptr, "\xff", "es", nullptr, nullptr, nullptr},
         Language::Spanish},
        {"LANGUAGE before LC_ALL",
         {nullptr, nullptr, "pt_BR:en", "de_DE.UTF-8", nullptr, nullptr},
         Language::PortugueseBr},
        {"LC_ALL before LC_MESSAGES",
         {nullptr, nullptr, nullptr, "ar_EG", "hi_IN", "ja_JP"},
         Language::Arabic},
        {"LC_MESSAGES before LANG", {nullptr, nullptr, "", "C", "hi_IN", "ja_JP"}, Language::Hindi},
        {"LANG last",
         {nullptr, nullptr, nullptr, nullptr, nullptr, "zh_TW.UTF-8"},
         Language::ChineseTraditional},
        {"nothing known", {"C", nullptr, nullptr, "POSIX", nullptr, "C.UTF-8"}, Language::English},
        {"nothing set", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, Language::English},
    };
    const auto set = [](const char* var, const char* value) {
        // setenv needs a real string, so a null value has to become unsetenv. This also clears
        // what the previous case had set.
        if (value)
            ::setenv(var, value, 1);
        else
            ::unsetenv(var);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set("KESTROVANE_LANG", c.env.kestrovane_lang);
        set("LANGUAGE", c.env.language);
        set("LC_ALL", c.env.lc_all);
        set("LC_MESSAGES", c.env.lc_messages);
        set("LANG", c.env.lang);
        if (c.env.file_content) {
            // The temporary stream is closed at the end of this statement, so the content is on
            // disk before the language is resolved.
            std::ofstream(file, std::ios::binary) << c.env.file_content;
        } else {
            // Removes what an earlier case wrote, which would otherwise take precedence over the
            // system variables. Removing a file that does not exist is no error.
            fs::remove(file);
        }
        i18n::set_language(Language::German);  // a different starting point each time
        // Auto is only a request: the call returns the language it resolved to, and
        // current_language must report that one too.
        EXPECT_EQ(i18n::set_language(Language::Auto), c.expected);
        EXPECT_EQ(i18n::current_language(), c.expected);
        EXPECT_NE(i18n::current_language(), Language::Auto);
    }
    // A file left behind would make the existence check at the top fail on the next run.
    fs::remove(file);
    // The variables are cleared, not put back to their earlier values, so later tests in this
    // process run without them.
    for (const char* var : {"KESTROVANE_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        ::unsetenv(var);
}

}  // namespace
}  // namespace kestrovane::core
