// A termination signal (SIGTERM, SIGINT, SIGHUP) ends the program the way its
// own quit does: the event loops end and the main window's end saves the
// settings, bookmarks and history, where the signal's default action would
// drop every change made since the start. A second signal of the same kind
// takes its default action, so a program stuck on its way out still goes.
// A signal the caller's environment ignores (SIGHUP under nohup) stays ignored.
#pragma once

namespace app::ui {

// Call once, on the main thread, after the application object exists.
void QuitOnTerminationSignals();

// True once such a signal has been handled: a signal handled before the
// main event loop runs cannot end it, so the caller checks this instead of
// entering the loop.
bool TerminationRequested();

}  // namespace app::ui
