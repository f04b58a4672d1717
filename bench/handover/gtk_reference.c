/* The reference for bench/handover: the smallest unique GtkApplication. Its first launch opens a
 * window; a later launch finds the first on the session bus, asks it to activate and exits. */

#include <gtk/gtk.h>

static void activate(GtkApplication* app, gpointer data) {
    (void)data;
    GList* windows = gtk_application_get_windows(app);
    if (windows) {
        gtk_window_present(GTK_WINDOW(windows->data));
        return;
    }
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "handover reference");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
    GtkApplication* app = gtk_application_new("com.velto.HandoverReference",
                                              G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
