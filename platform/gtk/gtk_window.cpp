// The updater's window on GTK 3 (see gtk_window.h).
#include "platform/gtk/gtk_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/gbk_text.h"
#include "app/out_of_memory.h"
#include "app/texts.h"
#include "platform/gtk/gtk_icon.h"
#include "platform/gtk/gui_main.h"

namespace vela {
namespace {

// GTK's theme sizes exceed the layout (labels 17-18 px, buttons 34 px high): this takes away
// the minimum heights and paddings so that every control lands exactly on its rectangle.
constexpr const char* kCss =
    "* { font-size: 9pt; }\n"
    "label { min-height: 0; padding: 0; }\n"
    "button { min-height: 0; min-width: 0; padding: 0 4px; }\n"
    "progressbar trough, progressbar progress { min-height: 14px; }\n"
    "textview text { background-color: #ffffff; color: #000000; }\n";

// A label: one line from its top-left corner; a text wider than the label is cut, never
// widening the label beyond its rectangle.
GtkWidget* makeLabel(std::string_view text) {
  GtkWidget* label = gtk_label_new(utf8ForDisplay(text).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  return label;
}

GtkWidget* makeButton(std::string_view text) {
  GtkWidget* button = gtk_button_new_with_label(utf8ForDisplay(text).c_str());
  // Tab does not move the focus between the controls, and a click leaves the focus alone.
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

// The text view lays its lines out lazily, after an append has asked for a scroll: while the
// caret stands at the end of the text, each growth of the scroll range brings the end back into
// view, so a log longer than the box keeps its last lines shown.
void followEnd(GtkAdjustment* range, gpointer view) noexcept {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter caret;
  gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
  if (gtk_text_iter_is_end(&caret))
    gtk_adjustment_set_value(range, gtk_adjustment_get_upper(range) - gtk_adjustment_get_page_size(range));
}

// A plain multi-line box that wraps its lines and scrolls itself to keep the caret in view,
// without scroll bars; the user may type into it. The frame around it is the control.
GtkWidget* makeNotesBox(GtkWidget*& view) {
  GtkWidget* frame = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(frame), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(frame), GTK_SHADOW_IN);
  view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), TRUE);
  gtk_container_add(GTK_CONTAINER(frame), view);
  g_signal_connect(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view)), "changed", G_CALLBACK(followEnd),
                   view);
  return frame;
}

void onRealize(GtkWidget* widget, gpointer) noexcept {
  // Caption with the close box only: no sizing border, no minimise or maximise.
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  gdk_window_set_decorations(
      gdkWindow, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
  gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
}

// Tab never moves the focus between the controls; in the notes box it is typed like any key.
gboolean ignoreTab(GtkWidget* window, GdkEventKey* event, gpointer) noexcept {
  if (event->keyval != GDK_KEY_Tab && event->keyval != GDK_KEY_ISO_Left_Tab) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  return focus && GTK_IS_TEXT_VIEW(focus) ? FALSE : TRUE;
}

void onDialogResponse(GtkDialog*, gint, gpointer loop) noexcept {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

void onDialogDestroyed(GtkWidget*, gpointer loop) noexcept {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

// A box with one OK button and no owner, shown until it is answered, closed or destroyed (from
// outside too: its window is then gone without an answer). `open` holds it meanwhile, so that
// the end of the program can answer it.
void runMessageBox(const std::string& utf8Text, const std::string& utf8Title, GtkWidget** open) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_OTHER, GTK_BUTTONS_OK,
                                             "%s", utf8Text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), utf8Title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Closing the box destroys it already; the reference keeps it valid until it is let go here.
  g_object_ref(dialog);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), loop);
  g_signal_connect(dialog, "destroy", G_CALLBACK(onDialogDestroyed), loop);
  *open = dialog;
  gtk_widget_show_all(dialog);
  g_main_loop_run(loop);
  *open = nullptr;
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  g_main_loop_unref(loop);
}

// The display is gone (its server ended, the connection broke): nothing can be shown or clicked
// any more, so the program ends here, with exit code 0 like every other end, instead of GDK's
// exit code 1. Ending at any X call is safe: vela.ini and vela.dat are replaced whole by a rename,
// a listed file only by the rename after its download, and a download cut off here leaves only
// its temporary file, which the next run deletes before it downloads again.
int endOnLostDisplay(Display*) noexcept {
  _exit(0);
}

}  // namespace

void endForLackOfMemory() {
  // The box needs memory as well: an allocation that fails inside it ends the program at once.
  static bool ending = false;
  if (!ending) {
    ending = true;
    reportOutOfMemory();
    if (gdk_display_get_default() != nullptr) {
      GtkWidget* open = nullptr;
      runMessageBox(utf8ForDisplay(texts::kOutOfMemoryText), utf8ForDisplay(texts::kOutOfMemoryTitle), &open);
    }
  }
  _exit(0);
}

GtkUpdaterWindow::~GtkUpdaterWindow() {
  if (!window_) return;
  // The program's own end is no cancel: the destroy handler must not run for it.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

// Something outside destroyed the window (xdotool windowclose, a session ending): its widgets are
// gone with it, so they are forgotten before the program ends as on a cancel.
void GtkUpdaterWindow::onWindowDestroyed(GtkWidget*, void* self) noexcept {
  auto* window = static_cast<GtkUpdaterWindow*>(self);
  window->window_ = window->fixed_ = window->notesView_ = nullptr;
  window->controls_.fill(nullptr);
  window->runEvent(window->events().cancelled);
}

// The close box, Alt+F4: ends the program as the cancel button does. The end hides the window
// itself; GTK must not destroy it under the flow.
int GtkUpdaterWindow::onDelete(GtkWidget*, void*, void* self) noexcept {
  auto* window = static_cast<GtkUpdaterWindow*>(self);
  window->runEvent(window->events().cancelled);
  return TRUE;
}

void GtkUpdaterWindow::onClicked(GtkWidget* button, void* self) noexcept {
  auto* window = static_cast<GtkUpdaterWindow*>(self);
  if (button == window->widget(layout::Control::UpgradeButton)) {
    window->runEvent(window->events().upgradeClicked);
  } else {
    window->runEvent(window->events().cancelled);
  }
}

void GtkUpdaterWindow::runEvent(const std::function<void()>& event) {
  if (event && !quitRequested_) guarded(event);
}

bool GtkUpdaterWindow::ensureWindow() {
  if (gtkTried_) return gtkReady_;
  gtkTried_ = true;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  gtkReady_ = true;
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    XSetIOErrorHandler(endOnLostDisplay);
    // A window of ours destroyed from outside (another client, a session's end) makes the
    // requests already sent for it fail with BadWindow or BadDrawable, and GDK ends the program
    // with exit code 1 for an error outside its own traps, whichever handler is in place when the
    // error is read (GDK puts its own in place while it traps errors itself, so a handler of ours
    // would miss those). Such a request had nothing left to act on: one trap for the display's
    // whole life makes GDK pass over every error that no trap of its own asks for (any X error,
    // not only these two: ending an install half way for a failed drawing request would do more
    // harm than a wrong pixel), and the destruction itself ends the program as a cancel does.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
  }

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), utf8ForDisplay(texts::kWindowTitle).c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  fixed_ = gtk_fixed_new();
  gtk_widget_set_size_request(fixed_, layout::kClientWidth, layout::kClientHeight);
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  g_signal_connect(window_, "realize", G_CALLBACK(onRealize), nullptr);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(ignoreTab), nullptr);
  return true;
}

// The eight controls in their creation order, at the positions and sizes of the layout.
void GtkUpdaterWindow::createControls() {
  for (const layout::ControlLayout& control : layout::kControls) {
    GtkWidget* widget = nullptr;
    switch (control.kind) {
      case layout::Kind::Button:
        widget = makeButton(control.initialText);
        break;
      case layout::Kind::NotesBox:
        widget = makeNotesBox(notesView_);
        break;
      case layout::Kind::Label:
        widget = makeLabel(control.initialText);
        break;
      case layout::Kind::ProgressBar:
        // GTK's bar shows no text; its position starts at 0.
        widget = gtk_progress_bar_new();
        break;
    }
    gtk_widget_set_size_request(widget, control.width, control.height);
    gtk_fixed_put(GTK_FIXED(fixed_), widget, control.x, control.y);
    controls_[layout::index(control.control)] = widget;
  }
}

bool GtkUpdaterWindow::create() {
  if (events().created && !guarded(events().created)) return false;
  return show();
}

bool GtkUpdaterWindow::show() {
  if (quitRequested_ || !ensureWindow()) return false;
  if (!shown_) {
    shown_ = true;
    createControls();
    runEvent(events().controlsCreated);
    if (quitRequested_) return false;
    // The events are connected only once the controls are filled.
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(onWindowDestroyed), this);
    for (layout::Control button : {layout::Control::UpgradeButton, layout::Control::CancelButton})
      g_signal_connect(widget(button), "clicked", G_CALLBACK(onClicked), this);
  }
  gtk_widget_show_all(window_);
  return true;
}

void GtkUpdaterWindow::run() {
  if (quitRequested_ || !gtkReady_) return;
  loopRunning_ = true;
  gtk_main();
  loopRunning_ = false;
}

void GtkUpdaterWindow::runPendingEvents() {
  if (!gtkReady_) return;
  // Bounded, so that a flood of events cannot starve the transfer.
  for (int i = 0; i < 64 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

void GtkUpdaterWindow::setLabelText(WindowLabel label, const std::string& text) {
  GtkWidget* target = widget(layout::controlOf(label));
  if (target) gtk_label_set_text(GTK_LABEL(target), utf8ForDisplay(text).c_str());
}

void GtkUpdaterWindow::appendNotes(const std::string& text) {
  if (!notesView_) return;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(notesView_));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_place_cursor(buffer, &end);
  const std::string converted = utf8ForDisplay(text);
  gtk_text_buffer_insert_at_cursor(buffer, converted.data(), static_cast<gint>(converted.size()));
  gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(notesView_), gtk_text_buffer_get_insert(buffer));
}

void GtkUpdaterWindow::disableUpgradeButton() {
  if (GtkWidget* button = widget(layout::Control::UpgradeButton)) gtk_widget_set_sensitive(button, FALSE);
}

void GtkUpdaterWindow::setProgressPosition(int position) {
  GtkWidget* bar = widget(layout::Control::ProgressBar);
  if (!bar) return;
  const int clamped = std::clamp(position, 0, 100);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), clamped / 100.0);
}

// A box with one OK button and no owner: the updater's window stays usable meanwhile, so its
// cancel button or close box still end the program (quit() then closes the box).
void GtkUpdaterWindow::showMessageBox(const std::string& text, const std::string& title) {
  if (quitRequested_) return;
  if (!ensureWindow()) {
    // Without a display the message still reaches whoever started the program.
    std::fprintf(stderr, "%s: %s\n", utf8ForDisplay(title).c_str(), utf8ForDisplay(text).c_str());
    return;
  }
  runMessageBox(utf8ForDisplay(text), utf8ForDisplay(title), &openDialog_);
}

void GtkUpdaterWindow::centreOnScreen() {
  if (!ensureWindow()) return;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle screen;
  gdk_monitor_get_geometry(monitor, &screen);
  // The outer size: the frame's when the window is on screen, else the client area's.
  int width = layout::kClientWidth;
  int height = layout::kClientHeight;
  if (GdkWindow* gdkWindow = gtk_widget_get_window(window_)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdkWindow, &frame);
    width = frame.width;
    height = frame.height;
  }
  gtk_window_move(GTK_WINDOW(window_), screen.x + (screen.width - width) / 2,
                  screen.y + (screen.height - height) / 2);
}

void GtkUpdaterWindow::setIcon() {
  if (!ensureWindow()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader, kVelaIcon, kVelaIconSize, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

void GtkUpdaterWindow::quit() {
  quitRequested_ = true;
  if (openDialog_) gtk_dialog_response(GTK_DIALOG(openDialog_), GTK_RESPONSE_NONE);
  if (window_) gtk_widget_hide(window_);
  if (loopRunning_) gtk_main_quit();
}

}  // namespace vela
