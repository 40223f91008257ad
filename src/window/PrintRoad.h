#pragma once
// Print and Save as PDF of a printable (window/FRTableViewPrintable.h), from the main window
// and the archive windows: the print dialog with the print options as one of its tabs, the
// PDF save panel with the options below it, the wait for message thumbnails, and the pages
// drawn on a worker thread (the printer's or the PDF's), so the window never waits.
//
// A written PDF appears under its final name only once it is complete; "print_viewPDF" opens
// it afterwards. Errors show in a sheet of the parent window; the parent's progress sheet can
// cancel the drawing, and the quit ends every drawing before the program frees what it uses.
// Main thread only; each road owns its printable until its pages are drawn.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class FRViewPrintable;
class WindowInterface;

namespace PrintRoad {

// The print options: selection only ("PRINT_SELECTION"), title, page numbers and footers
// ("NSPrintHeaderAndFooter"), alternating row backgrounds ("print_backgrounds"), black and
// white ("PRINT_MONOCHROME") and, for a PDF, opening it afterwards ("print_viewPDF"). Each box
// writes its preference when ticked.
QWidget *printOptionsView(bool pdfMode, QWidget *parent);

// The window the panels belong to, and where the long steps report: the parent window's
// delayed progress sheet (may be null; it is the parent's own and is not used once the parent
// has gone).
struct Context
{
    QPointer<QWidget> parent;
    WindowInterface *progress = nullptr;
    WindowInterface *liveProgress() const { return parent ? progress : nullptr; }
};

// The print dialog for `printable` titled `title` ("print_pdfMode" off); on OK the pages are
// drawn for the chosen printer on a worker; Print to File writes as writeToPDF does. Message
// thumbnails are waited for first.
void printWithTitle(std::unique_ptr<FRViewPrintable> printable, const QString &title, const Context &context);
// The save panel for "<title>.pdf" ("print_pdfMode" on); on OK writeToPDF.
void savePDFWithTitle(std::unique_ptr<FRViewPrintable> printable, const QString &title, const Context &context);
// Writes the PDF at `path` on a worker (on this thread when no thread can start), with
// progress; `done` (may be null) runs on the main thread with the outcome.
void writeToPDF(std::shared_ptr<FRViewPrintable> printable, const QString &path, bool revealIt, const Context &context,
                std::function<void(bool written, const QString &error)> done = {});

// The quit: stops every printout being drawn, from any window, and returns once no thread
// draws one any more, or at the limit the quit waits for loads (LoadThreads): a drawing sees
// its stop between two steps of a note's layout or two pages. A thread still running then
// is a straggler, and the program ends without freeing what it uses. False in that case.
bool endDrawingsForQuit();
// The name of the threads that draw printouts.
inline constexpr char kDrawingThreadName[] = "printout";

// Whether a printout asked from `parent` is being drawn; cancelDrawing() stops every such
// one (the progress sheet's Cancel): nothing is printed or written then, and no error shown.
bool isDrawing(const QWidget *parent);
bool cancelDrawing(const QWidget *parent);

} // namespace PrintRoad
