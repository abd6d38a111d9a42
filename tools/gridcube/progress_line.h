// progress_line.h - one line of progress on standard error while the grids
// are loaded, shown only when standard error is a terminal.
//
// The line tells the datasets written of all, the megabytes of level-file
// text read (10^6 bytes), the rate and the time left.  It is redrawn at most
// ten times a second, and erased before anything else is written (the
// library's messages, an error) and when loading ends, so that nothing else
// on the terminal changes.  When standard error is no terminal every call
// does nothing.
#ifndef GRIDCUBE_PROGRESS_LINE_H
#define GRIDCUBE_PROGRESS_LINE_H

// Starts the line for a run of the given number of datasets, when standard
// error is a terminal; the library's messages on this thread then erase the
// line before they are written.
void progress_start(long datasets);

// True while the line is in use (standard error a terminal, loading going on).
bool progress_on();

// A level file has been read; any thread.  Adds its size to the text read.
void progress_level_read(const char *path);

// The writer: one more dataset done; redraws when it is time to.
void progress_dataset_done();

// The writer: redraws when a tenth of a second has gone since the last.
void progress_tick();

// Erases the line if it is shown (before other output; the line comes back
// at the next redraw).
void progress_erase();

// Erases the line and ends it: nothing is drawn any more.
void progress_stop();

#endif
