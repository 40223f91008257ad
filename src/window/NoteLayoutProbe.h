#pragma once
// What laying out a note body costs, measured where a layout that never ends can be ended: in
// a child process (the program quillon-note-layout beside this one) that lays the body out as
// the note viewer or a printout would, in each configuration asked (a width in the request's
// font, or pages whose first is painted) on its own, and ends a configuration once it has used
// its budget of processor time (or is killed when it is not done by the deadline, or the one
// who asked stops it). The text layout cannot be stopped once started, so a thread would run
// a body past 2^23 pixels of height for ever; and the window lays out a body only in a
// configuration this has said finishes in good time (or when the body is plainly cheap in
// every configuration the window reaches, shell/LayoutEstimate.h), so no body holds the main
// thread.
//
// The child is kept for the next body, fed over a socket, and lays each out in a copy of itself
// (fork) that ends when over budget: starting a process and its fonts costs several times
// a body's budget. A child that was stopped or missed the deadline is killed (its copy with
// it), and the next body starts a fresh one.
//
// measure() waits for the child: call it on a worker (the note viewer starts one per doubtful
// body, a printout measures on the thread that draws). Any thread but the main.

#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace NoteLayoutProbe {

struct Request {
    QString text; // HTML we wrote (shell/WrittenHTML.h) or plain text
    bool html = false;
    QString folder; // where the pictures it names are (DisplayFiles)
    QFont font;     // the view's or the printout's
    QList<qreal> widths;
    QSizeF page; // laid out in pages of this size too, when not empty
};

// The processor time one configuration may take in the child, reading the body included, at
// the quickest of a few tries: the main thread lays the body out again in one configuration at
// a time, in about as much, inside a second even when the body was measured on a quiet machine
// and is shown on one loaded several times over (its layout then takes up to three times as
// long). An ordinary note (a table of hundreds of rows, a long essay with pictures, a long list)
// takes a fifth of it on a quiet machine and, with other work running on every processor nine
// times over, up to 192 ms (processor time grows too when caches and cores are shared), so
// loading the machine does not change what it is found to be.
inline constexpr int kBudgetMs = 300;
// The wall-clock time the child may take in all (start, fonts, layouts) on a loaded machine.
inline constexpr int kDeadlineMs = 20000;

// Each configuration of a request, in order: its widths, then its page when it has one.
struct Measured {
    enum class Outcome { Measured, Stopped, Failed } outcome = Outcome::Failed;
    std::vector<bool> laidOut; // one per configuration, when Measured
    bool all() const;
};

// Lays `request` out in the child, each configuration on its own within the budget. Stopped
// when `stop` (asked every few milliseconds; may be null) answered true or a skip came: the
// child is then killed at once. Failed when it could not start or was lost.
Measured measure(const Request &request, const std::function<bool()> &stop = {});
// Every configuration of `request` laid out within the budget.
bool fits(const Request &request, const std::function<bool()> &stop = {});

// Makes this measuring what shell/NoteVerdict.h asks: the program installs it at start-up.
void installVerdictMeasurer();

// The progress sheet's headline while a printout waits for a measuring; its button is Skip.
inline constexpr char kMeasuringHeadline[] = "Laying Out Notes...";

// Ends every measuring that runs now, as its `stop` would (a printout's progress sheet's Skip:
// the body is then printed flattened).
void skipRunning();

// A request as it goes over the socket, after its length (4 bytes, big-endian).
QByteArray encoded(const Request &request);
std::optional<Request> decoded(const QByteArray &bytes);
// The child's answer for each configuration of a request: laid out within the budget, or not
// (over it, or failed).
inline constexpr char kLaidOut = 'k';
inline constexpr char kNotLaidOut = 'n';
// How many configurations a request holds.
qsizetype configurations(const Request &request);

// The child program's whole work: `quillon-note-layout <budget in ms>`, its standard input a
// socket. Makes the offscreen application the layout needs (fonts, never a display), then lays
// out each configuration of each request read from the socket in a copy of itself, ended (3)
// as soon as it takes more than the budget (and tried again, a few times at most), and answers
// kLaidOut or kNotLaidOut for each, every one after a configuration over its budget kNotLaidOut
// untried (each asker needs them all); ends (0) when the socket closes.
int runProgram(int argc, char *argv[]);

} // namespace NoteLayoutProbe
