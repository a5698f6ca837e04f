// The interface's settings file: settings.json in the application's configuration folder.
// The file holds one JSON value that belongs to the interface; this side stores it and gives
// it back without looking inside.
#pragma once

#include "app/answer.hpp"
#include "app/dispatcher.hpp"
#include "core/json/json.hpp"

namespace halvero::app {

// {path, settings}: the file's path and its JSON value, or null for a file that is missing,
// unreadable, not UTF-8 or not exactly one JSON value. Rejects only with "unknown path", when
// there is no home folder to find the configuration folder in. Creates nothing.
Answer load_settings(DispatchContext& context);

// Replaces the file with `settings`, pretty-printed, by writing settings.json.tmp beside it and
// renaming that over it; creates the missing folders first. Answers null. Rejects with
// "unknown path", or with the system's text for a failed step as "<text> (os error N)", in
// which case the previous file is left as it was.
Answer save_settings(DispatchContext& context, Json settings);

}  // namespace halvero::app
