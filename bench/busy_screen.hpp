#pragma once
// The text check's benchmark screen: a 1080p desktop drawn with a real font, about forty lines of
// chat, code and a web page with a contact list beside them, holding the eight configured terms,
// e-mail addresses and phone numbers among ordinary text. The main column has two lines more than
// fit, so a scroll brings new text into view at the bottom.

#include <cstdint>
#include <string>
#include <vector>

#include "kestrovane/engine/testing/text_screen.hpp"
#include "kestrovane/engine/text/messages.hpp"

namespace kestrovane::bench {

inline constexpr std::uint32_t kScreenWidth = 1920;
inline constexpr std::uint32_t kScreenHeight = 1080;
inline constexpr int kScreenFont = 19;
inline constexpr int kScreenPitch = 26;
// How far the scrolled screen has moved up.
inline constexpr int kScrollPixels = 37;

// Eight terms (a user's words and names), e-mail addresses and phone numbers.
inline engine::TextConfig busy_config() {
    return engine::TextConfig{{"Viktor Hansen", "Hanse", "Margarethe Oberholz", "Lindqvist",
                               "Projekt Falke", "Kestrel Lane", "Sandra Meier", "Brunnenweg"},
                              true,
                              true};
}

inline std::vector<engine::testing::TextRow> busy_rows() {
    // The main column: a chat, a code editor and a web page, one after the other.
    const std::vector<std::string> main = {
        "Viktor Hansen: guten Morgen zusammen, wer ist heute im Buero?",
        "Sandra Meier: ich komme gegen zehn, der Zug ist wieder spaet",
        "Wer kommt heute Abend mit ins Kino? Der Film faengt um acht an",
        "Schreibt mir an ravi.patel46@uni-koeln.de oder ruft kurz an, bitte",
        "Der Hansestadt-Hafen ist heute voll, wir nehmen besser die Faehre",
        "Telefon +49 30 1234567 ab neun Uhr, danach bin ich unterwegs",
        "Gruss von Hanse und den anderen aus dem Team in Hamburg",
        "Margarethe Oberholz hat die Unterlagen fuer Projekt Falke geschickt",
        "Neue Nummer: 0171 2345678 seit Montag, die alte gilt nicht mehr",
        "Bis spaeter, wir sehen uns am Bahnhof beim Kaffeestand",
        "    def load_settings(path: str) -> dict:",
        "        with open(path, encoding='utf-8') as handle:",
        "            data = json.load(handle)",
        "        owner = data.get('owner', 'lindqvist@example.org')",
        "        if not owner:",
        "            raise ValueError('missing owner for ' + path)",
        "        return {'owner': owner, 'retries': 3, 'timeout': 2.5}",
        "    # TODO(Lindqvist): move the retry loop into the client class",
        "    for attempt in range(settings['retries']):",
        "        response = client.get(url, timeout=settings['timeout'])",
        "Kontakt | Impressum | Datenschutz | Karriere | Presse",
        "Willkommen bei der Stadtbibliothek am Brunnenweg 12, 20457 Hamburg",
        "Oeffnungszeiten: Montag bis Freitag 9 bis 19 Uhr, Samstag 10 bis 14 Uhr",
        "Fragen zur Ausleihe beantwortet unser Team unter +49 40 428 54 3210",
        "oder per E-Mail an ausleihe@stadtbibliothek-hamburg.de",
        "Neu im Bestand: Romane, Sachbuecher und Hoerbuecher fuer Kinder",
        "Lesung am Donnerstag mit Margarethe Oberholz aus ihrem neuen Buch",
        "Der Eintritt ist frei, eine Anmeldung ist nicht noetig",
        "Veranstaltungsort: Kestrel Lane 4, Seminarraum im zweiten Stock",
        "Parkplaetze gibt es im Parkhaus gegenueber, die erste Stunde ist frei",
        "Sandra Meier leitet den Workshop zum Thema digitale Medien",
        "Bitte bringt eigene Kopfhoerer mit, Leihgeraete sind begrenzt",
        "Rueckfragen gerne an s.meier@medienwerkstatt.net oder 040 8765 4321",
        "Die Hanseatische Musikschule spielt zum Abschluss ein kleines Konzert",
        "Programm als PDF herunterladen (2,4 MB)",
        "Zuletzt aktualisiert am 14. Maerz um 16:32 Uhr",
        "Viktor Hansen: super, dann bis Donnerstag bei der Lesung!",
        "Sandra Meier: ich bringe die Liste mit den Anmeldungen mit",
        "Kann jemand den Beamer aus dem Lager holen? Schluessel liegt am Empfang",
        "Alles klar, ich kuemmere mich darum und melde mich bei Projekt Falke",
        "Neue Nachricht von +1 (448) 395-4030: Paket wird morgen zugestellt",
        "Vergesst nicht, die Tabelle bis Freitag auszufuellen, danke euch",
    };
    // The contact list beside it, on every third line.
    const std::vector<std::string> side = {
        "Kontakte",    "Viktor Hansen", "Sandra Meier", "Jonas Becker", "Lindqvist, Erik",
        "Aylin Demir", "Tomasz Nowak",  "0152 9988776", "Mia Schulz",   "Projekt Falke",
        "Lena Vogt",   "Paul Richter",  "Kai Brandt",   "Nora Weiss",
    };
    std::vector<engine::testing::TextRow> rows;
    for (std::size_t i = 0; i < main.size(); ++i)
        rows.push_back({40, 30 + kScreenPitch * static_cast<int>(i), main[i]});
    for (std::size_t i = 0; i < side.size(); ++i)
        rows.push_back({1560, 30 + 3 * kScreenPitch * static_cast<int>(i), side[i]});
    return rows;
}

// The screen, moved up by `scroll` pixels.
inline engine::testing::TextScreen busy_screen(int scroll = 0) {
    engine::testing::TextScreen screen(kScreenWidth, kScreenHeight, kScreenFont);
    screen.draw(busy_rows(), scroll);
    return screen;
}

}  // namespace kestrovane::bench
