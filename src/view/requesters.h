// The requesters: the message box of `alert` and the file dialogs of
// `local-request-file` and `request-file` (see requesters.cpp).
#pragma once
#include "core/value.h"

namespace nv {

// Shows the formed message in an information box titled "NUVIK/Vora" and
// returns when it is closed; timer ticks are dropped meanwhile. When no box
// can be shown, the text goes to standard error.
void view_alert(const Value& message);

// Runs a file dialog on a parameter block (title, button text, directory,
// file list, filter names, filter patterns, single selection, save); true
// when files were chosen, with the directory and the files written back as
// elements 3 and 4.
bool view_local_request_file(const Value& parms);

// Builds the parameter block from request-file's refinements (null: not
// given) and runs the dialog: a block of files, one file with `only`, or
// none when cancelled.
Value view_request_file(const Value* title, const Value* file, const Value* filter, bool only, bool save);

}  // namespace nv
