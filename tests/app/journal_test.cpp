// The journal's text form and the roll-back planned from it: pure functions.

#include "app/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"

namespace {

using app::Journal;
using app::JournalOperation;
using app::JournalStep;
using app::MoveKind;

// Describes an update caught during its swap. The old A.exe and O.dll are set aside in the backup
// folder, and A.exe, N.dll, D.txt and docs\readme.txt were moved in. It is the base for the round
// trips, the broken texts and the roll-back plans below.
Journal updateJournal() {
    Journal journal;
    journal.operation = JournalOperation::Update;
    journal.step = JournalStep::Swap;
    journal.serviceName = L"KrwRemoteSupport_1234";
    journal.applicationType = 4;
    journal.backupFolder = L"old\\5.7.4.1606";
    journal.stagingFolder = L"old\\staging";
    journal.setAside = {L"A.exe", L"O.dll"};
    journal.movedIn = {L"A.exe", L"N.dll", L"D.txt", L"docs\\readme.txt"};
    return journal;
}

// The text of updateJournal() with one line replaced, added or removed.
std::string withLine(const std::string& line, const std::string& replacement) {
    // The search includes the newline, so a line only counts as found where its line end follows.
    std::string text = app::formatJournal(updateJournal());
    const std::size_t at = text.find(line + "\n");
    // If the line is not found the text comes back unchanged. That text would then parse, and the
    // case expecting a refusal would fail.
    if (at == std::string::npos) return text;
    // An empty replacement removes the line together with its newline.
    return text.replace(at, line.size() + 1, replacement.empty() ? "" : replacement + "\n");
}

// Checks the round trip for four journals: an update, an install with no service or step, a
// restore whose service name has non-ASCII characters, and an update with both file lists empty.
TEST(JournalTest, ReadsBackWhatItWrote) {
    Journal install;
    install.operation = JournalOperation::Install;
    install.backupFolder = L"old\\5.7.4.1606";
    install.stagingFolder = L"old\\staging";
    install.movedIn = {L"KorvaneUnattended.exe", L"sub\\deeper\\notes.txt"};
    Journal restoring = updateJournal();
    restoring.step = JournalStep::Restore;
    restoring.serviceName = L"Dienst \u00e4\u00f6\u00fc \u6f22";
    Journal nothingToMove = updateJournal();
    nothingToMove.step = JournalStep::Service;
    nothingToMove.setAside.clear();
    nothingToMove.movedIn.clear();

    for (const Journal& journal : {updateJournal(), install, restoring, nothingToMove}) {
        const std::string text = app::formatJournal(journal);
        const app::JournalParse parsed = app::parseJournal(text);
        ASSERT_TRUE(parsed.journal) << parsed.error << "\n" << text;
        // The journals are compared with operator== field by field, so any field lost in
        // formatting or parsing fails here.
        EXPECT_TRUE(*parsed.journal == journal) << text;
    }
    // Written on one system, read on another: CR LF line ends are accepted.
    std::string crlf;
    // Every "\n" is turned into "\r\n" before parsing.
    for (char c : app::formatJournal(updateJournal())) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const app::JournalParse parsed = app::parseJournal(crlf);
    ASSERT_TRUE(parsed.journal) << parsed.error;
    EXPECT_TRUE(*parsed.journal == updateJournal());
}

// Each damaged text must be refused, with a reason that contains the key word given for its case.
TEST(JournalTest, RefusesWhatItWouldHaveToGuessAt) {
    const std::string text = app::formatJournal(updateJournal());
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // part of the reason given
    };
    // Notes on some cases. "cut off before its end" keeps the text only up to the last "in=",
    // which drops that line and the end line. "step twice" swaps type=4 for a second step line,
    // and the duplicate is the reason reported. The backup folder must sit exactly one level below
    // "old". An "in" path must be a plain relative path inside the folder, with no drive, root,
    // "..", stream, trailing dot or blank, empty part, wildcard or control character.
    const Case cases[] = {
        {"empty", "", "header"},
        {"another header", "UnattendedUpdater journal 2" + text.substr(text.find('\n')), "header"},
        {"cut off before its end", text.substr(0, text.rfind("in=")), "end line"},
        {"something after the end", text + "in=x.txt\n", "end line"},
        {"unknown field", withLine("type=4", "colour=blue"), "unknown field"},
        {"line without a field", withLine("type=4", "type 4"), "not a field"},
        {"unknown step", withLine("step=swap", "step=done"), "unknown step"},
        {"unknown operation", withLine("operation=update", "operation=repair"), "unknown operation"},
        {"step twice", withLine("type=4", "step=service"), "appears twice"},
        {"no staging folder", withLine("staging=old\\staging", ""), "missing"},
        {"type not a number", withLine("type=4", "type=four"), "number"},
        {"type too large", withLine("type=4", "type=99999"), "number"},
        {"backup is the backup root", withLine("backup=old\\5.7.4.1606", "backup=old"), "backup root"},
        {"backup beside the backup root", withLine("backup=old\\5.7.4.1606", "backup=appdata\\x"), "backup root"},
        {"backup leaving the backup root", withLine("backup=old\\5.7.4.1606", "backup=old\\.."), "backup root"},
        {"backup deeper down", withLine("backup=old\\5.7.4.1606", "backup=old\\a\\b"), "backup root"},
        {"staging on another drive", withLine("staging=old\\staging", "staging=C:\\old\\staging"), "backup root"},
        {"set aside from a sub-folder", withLine("aside=O.dll", "aside=sub\\O.dll"), "outside"},
        {"set aside what is no executable", withLine("aside=O.dll", "aside=unattended.json"), "outside"},
        {"moved in from above", withLine("in=D.txt", "in=..\\D.txt"), "outside"},
        {"moved in climbing out", withLine("in=D.txt", "in=docs\\..\\..\\D.txt"), "outside"},
        {"moved in from the root", withLine("in=D.txt", "in=\\Windows\\D.txt"), "outside"},
        {"moved in from a drive", withLine("in=D.txt", "in=C:D.txt"), "outside"},
        {"moved in to a stream", withLine("in=D.txt", "in=D.txt:hidden"), "outside"},
        {"moved in with a trailing dot", withLine("in=D.txt", "in=docs.\\D.txt"), "outside"},
        {"moved in with a trailing blank", withLine("in=D.txt", "in=docs \\D.txt"), "outside"},
        {"moved in with an empty part", withLine("in=D.txt", "in=docs\\\\D.txt"), "outside"},
        {"moved in with a wildcard", withLine("in=D.txt", "in=*.txt"), "outside"},
        {"moved in with a control character", withLine("in=D.txt", "in=D\x01.txt"), "outside"},
        {"moved in twice", withLine("in=D.txt", "in=N.dll"), "twice"},
        {"not UTF-8", withLine("in=D.txt", "in=D\xff.txt"), "UTF-8"},
        {"service name with a control character", withLine("service=KrwRemoteSupport_1234", "service=a\tb"),
         "control"},
    };
    // Only a key word of the reason is matched, so the wording around it can change.
    for (const auto& c : cases) {
        const app::JournalParse parsed = app::parseJournal(c.text);
        EXPECT_FALSE(parsed.journal) << c.name;
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.name << ": " << parsed.error;
    }
}

TEST(JournalTest, KnowsThePathsTheUpdaterKeepsForItself) {
    struct Case {
        const wchar_t* path;
        bool kept;
    };
    const Case cases[] = {
        {L"UnattendedUpdater.journal", true}, {L"unattendedupdater.JOURNAL", true},
        {L"UnattendedUpdater.journal.tmp", true}, {L"old", true}, {L"OLD\\staging\\x.exe", true},
        {L"old/5.7.4.1606", true}, {L"older\\x.exe", false}, {L"docs\\old", false},
        {L"KorvaneUnattended.exe", false}, {L"UnattendedUpdater.journal.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::isKeptByTheUpdater(c.path), c.kept) << common::toUtf8(c.path);
}

// Applies a plan to a set of present names: each move, in plan order, removes its source and adds
// its target.
std::set<std::wstring> applied(std::set<std::wstring> present, const app::RollBackPlan& plan) {
    for (const auto& move : plan.moves) {
        present.erase(move.from);
        present.insert(move.to);
    }
    return present;
}

// Writes a plan as one line, with the moves in order followed by the lost names, so whole plans
// can be compared as strings.
std::string describe(const app::RollBackPlan& plan) {
    std::string text;
    for (const auto& move : plan.moves) {
        text += (move.kind == MoveKind::MoveAway ? "away " : "back ") + common::toUtf8(move.from) + " -> " +
                common::toUtf8(move.to) + "; ";
    }
    for (const auto& name : plan.lost) text += "lost " + common::toUtf8(name) + "; ";
    return text;
}

// The update of updateJournal() left at each point of its swap and of its
// restore: A.exe is in both versions, O.dll only in the old one, N.dll only in
// the new one, D.txt and docs\readme.txt are new data.
TEST(RollBackPlanTest, LeavesExactlyTheOldExecutablesFromEveryPoint) {
    const std::wstring A = L"A.exe", O = L"O.dll", N = L"N.dll", D = L"D.txt", R = L"docs\\readme.txt";
    const std::wstring savedA = L"old\\5.7.4.1606\\A.exe", savedO = L"old\\5.7.4.1606\\O.dll";
    struct Case {
        const char* name;
        std::set<std::wstring> present;
        std::string plan;
    };
    // The new A.exe is moved away to staging before the saved A.exe comes back, so the two never
    // meet at the same name. D.txt and docs\readme.txt are new data and are never moved away in an
    // update's roll-back. When neither place has an old executable, it is reported as lost while
    // N.dll is still moved away.
    const Case cases[] = {
        {"nothing moved yet", {A, O}, ""},
        {"one old executable set aside", {savedA, O}, "back old\\5.7.4.1606\\A.exe -> A.exe; "},
        {"both set aside", {savedA, savedO},
         "back old\\5.7.4.1606\\A.exe -> A.exe; back old\\5.7.4.1606\\O.dll -> O.dll; "},
        {"the new A.exe moved in", {savedA, savedO, A},
         "away A.exe -> old\\staging\\A.exe; back old\\5.7.4.1606\\A.exe -> A.exe; "
         "back old\\5.7.4.1606\\O.dll -> O.dll; "},
        {"everything moved in", {savedA, savedO, A, N, D, R},
         "away A.exe -> old\\staging\\A.exe; away N.dll -> old\\staging\\N.dll; "
         "back old\\5.7.4.1606\\A.exe -> A.exe; back old\\5.7.4.1606\\O.dll -> O.dll; "},
        {"restore cut short after the new files left", {savedA, savedO, D}, 
         "back old\\5.7.4.1606\\A.exe -> A.exe; back old\\5.7.4.1606\\O.dll -> O.dll; "},
        {"restore cut short before the last move back", {A, savedO, D}, "back old\\5.7.4.1606\\O.dll -> O.dll; "},
        {"restore complete", {A, O, D, R}, ""},
        {"old executables gone from both places", {N, D}, "away N.dll -> old\\staging\\N.dll; lost A.exe; lost O.dll; "},
    };
    for (const auto& c : cases) {
        const app::RollBackPlan plan = app::planRollBack(updateJournal(), c.present);
        EXPECT_EQ(describe(plan), c.plan) << c.name;
        // A plan with lost files cannot bring back the old version, so the rerun and result checks
        // are skipped for it.
        if (!plan.lost.empty()) continue;
        // Whatever the plan did, doing it once more does nothing.
        const std::set<std::wstring> after = applied(c.present, plan);
        // Planning again on the result gives no moves, so a roll-back that is cut short and run
        // again ends in the same state.
        EXPECT_TRUE(app::planRollBack(updateJournal(), after).moves.empty()) << c.name;
        EXPECT_TRUE(after.count(A) && after.count(O) && !after.count(N)) << c.name << ": not the old version";
    }
}

// An install's roll-back moves away each moved-in file that is present and skips D.txt, which is
// absent. unattended.json was never moved in, so it is left alone. The staging path keeps each
// file's sub-folder.
TEST(RollBackPlanTest, InstallMovesAwayEverythingItMovedIn) {
    Journal install;
    install.operation = JournalOperation::Install;
    install.backupFolder = L"old\\5.7.4.1606";
    install.stagingFolder = L"old\\staging";
    install.movedIn = {L"A.exe", L"D.txt", L"sub\\E.txt"};

    const app::RollBackPlan plan = app::planRollBack(install, {L"A.exe", L"sub\\E.txt", L"unattended.json"});
    EXPECT_EQ(describe(plan), "away A.exe -> old\\staging\\A.exe; away sub\\E.txt -> old\\staging\\sub\\E.txt; ");
}

}  // namespace
