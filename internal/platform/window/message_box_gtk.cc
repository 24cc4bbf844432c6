// The error message box as a GTK message dialog, standard error without a display.
#include "internal/platform/window/message_box.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include "internal/platform/sys_linux.h"

namespace tavix::platform {

void ShowErrorMessageBox(const std::string& caption, const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) {
    sys::WriteFully(STDERR_FILENO, text + "\n");
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_icon_name(GTK_WINDOW(dialog), "dialog-error");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // GTK 3 no longer draws the message type's icon by itself; show the error icon explicitly.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  gtk_widget_show(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace tavix::platform
