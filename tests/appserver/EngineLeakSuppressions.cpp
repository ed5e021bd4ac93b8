// The embedded database engine keeps a few allocations for the life of the
// process (its character-set tables and ICU data, an iconv handle it never
// closes). The leak checker of sanitizer builds is told to leave those alone;
// every other leak still fails the run. Linked into the test programs that
// open databases.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\n"
         "leak:libEngine12.so\n"
         "leak:libicuuc.so\n"
         "leak:libicui18n.so\n"
         "leak:__gconv_lookup_cache\n";
}
