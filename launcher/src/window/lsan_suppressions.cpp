// In the sanitizer build: the toolkit's libraries (fontconfig, Pango, GLib, GTK, WebKit) keep process-wide caches that
// they never free; the leak checker reports them at exit. They are suppressed by library, so leaks of our own code are
// still reported. Without the sanitizer nothing calls this function.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libharfbuzz.so\n"
           "leak:libcairo.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libgdk_pixbuf-2.0.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libX11.so\n";
}
