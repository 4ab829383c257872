// GTK, WebKit, GLib, the indicator and their friends keep caches for the process's life that
// LeakSanitizer would report at exit; they are not ours. Linked into every test that runs them.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\nleak:libcairo.so\nleak:libgdk_pixbuf-2.0.so\n"
         "leak:libatk-bridge-2.0.so\nleak:libsoup-3.0.so\nleak:libharfbuzz.so\n"
         "leak:libayatana-appindicator3.so\nleak:libayatana-indicator3.so\n"
         "leak:libdbusmenu-glib.so\nleak:libdbusmenu-gtk3.so\nleak:libatspi.so\n"
         "leak:libdbus-1.so\n";
}
