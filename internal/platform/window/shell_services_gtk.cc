// The native folder picker on Linux: a GTK folder chooser, shown on the thread that runs GTK.
#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

#include "internal/platform/window/gui_module.h"

namespace tavix::platform {

namespace {

struct PickerCall {
  std::string start_folder;
  std::string title;

  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  bool no_display = false;
  std::string chosen;
};

// The visible window of the application, if there is one, so the dialog stays on top of it.
GtkWindow* ActiveToplevel() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    if (found == nullptr || gtk_window_is_active(window)) found = window;
  }
  g_list_free(windows);
  return found;
}

void RunPicker(PickerCall& call) {
  if (!gtk_init_check(nullptr, nullptr)) {
    call.no_display = true;
    return;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      call.title.c_str(), ActiveToplevel(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (!call.start_folder.empty()) {
    gtk_file_chooser_set_current_folder(chooser, call.start_folder.c_str());
  }
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      call.chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  // Let the dialog's window disappear before the caller goes on.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

gboolean RunPickerOnGtkThread(gpointer data) {
  auto* call = static_cast<PickerCall*>(data);
  RunPicker(*call);
  // Notified under the lock: the waiting caller may return and destroy the call as soon as it
  // can take the lock again, so nothing here may touch the call after releasing it.
  std::lock_guard<std::mutex> lock(call->mu);
  call->done = true;
  call->done_cv.notify_all();
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<std::string> GtkChooseFolderDialog(const std::string& start_folder, const std::string& title) {
  // One picker at a time: GTK itself is not thread-safe, and a second modal dialog would only
  // confuse the user.
  static std::mutex picker_mu;
  std::lock_guard<std::mutex> one_at_a_time(picker_mu);

  PickerCall call;
  call.start_folder = start_folder;
  call.title = title;
  // On the thread that owns GTK's main context (the window's thread) this runs at once; when a
  // main loop runs elsewhere it is queued there; when no loop runs at all it runs here.
  g_main_context_invoke(nullptr, RunPickerOnGtkThread, &call);
  std::unique_lock<std::mutex> lock(call.mu);
  call.done_cv.wait(lock, [&] { return call.done; });
  if (call.no_display) return Error("no display is available for the folder picker");
  return call.chosen;
}

}  // namespace tavix::platform
