#pragma once
// Native message and file dialogs for the pages' "dialog" plug-in calls.
#include <gtk/gtk.h>

#include <expected>
#include <string>

#include "common/json/json.hpp"

namespace vistelo::shell::gtk {

// {message, title?, kind?: "info"|"warning"|"error", buttons?: "Ok"|"OkCancel"|"YesNo",
//  okLabel?, cancelLabel?} -> true for OK/Yes, false otherwise.
std::expected<json::Value, std::string> message_dialog(GtkWindow* parent, const json::Value& args);

// {title?, multiple?, directory?, defaultPath?, filters?: [{name, extensions: [..]}]}
// -> null when cancelled, a path, or an array of paths when `multiple`.
std::expected<json::Value, std::string> file_dialog(GtkWindow* parent, const json::Value& args,
                                                    bool save);

}  // namespace vistelo::shell::gtk
