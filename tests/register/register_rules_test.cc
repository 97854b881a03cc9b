// The pure rules of quelt-register: what is accepted, where each browser
// looks on each system, the manifest text and the command line.
#include "register_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace quelt::reg {
namespace {

Browser word_to_browser(std::string_view word) { return *browser_from_word(word); }

const std::string kOriginA = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string kOriginB = "chrome-extension://pppppppppppppppppppppppppppppppp/";

TEST(RegisterRules, HostNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"com.quelt.host", true},
      {"a", true},
      {"_", true},
      {"com.my_company.my_application", true},
      {"a1.b2.c3", true},
      {"x9_", true},
      {std::string(250, 'a'), true},
      {std::string(251, 'a'), false},
      {"", false},
      {".", false},
      {".com.quelt", false},
      {"com.quelt.", false},
      {"com..quelt", false},
      {"Com.Quelt", false},  // Firefox would take capitals; Chrome would not
      {"com-quelt", false},
      {"com quelt", false},
      {"com/quelt", false},
      {"com\\quelt", false},
      {"..", false},
      {"../etc", false},
      {"com.quelt\n", false},
      {std::string("com\0quelt", 9), false},
      {"cöm", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_host_name(c.name), c.valid) << c.name;
}

TEST(RegisterRules, Origins) {
  struct Case {
    std::string origin;
    bool valid;
  };
  const Case cases[] = {
      {kOriginA, true},
      {kOriginB, true},
      {"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/", true},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", false},    // no slash
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop//", false},  // two
      {"chrome-extension://abcdefghijklmnopabcdefghijklmno/", false},    // 31 letters
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnopa/", false},  // 33 letters
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnoq/", false},   // q is past p
      {"chrome-extension://Abcdefghijklmnopabcdefghijklmnop/", false},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmn0p/", false},
      {"chrome-extension://*/", false},
      {"Chrome-extension://abcdefghijklmnopabcdefghijklmnop/", false},
      {"moz-extension://abcdefghijklmnopabcdefghijklmnop/", false},
      {" chrome-extension://abcdefghijklmnopabcdefghijklmnop/", false},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_origin(c.origin), c.valid) << c.origin;
}

TEST(RegisterRules, FirefoxIds) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"ping_pong@example.org", true},
      {"@quelt", true},
      {"@extensionname.developername", true},
      {"quelt-ext@quelt.example", true},
      {"{daf44bf7-a45e-4450-979c-91cf07434c3d}", true},
      {"{DAF44BF7-A45E-4450-979C-91CF07434C3D}", true},
      {std::string(70, 'a') + "@" + std::string(9, 'b'), true},    // 80
      {std::string(70, 'a') + "@" + std::string(10, 'b'), false},  // 81
      {"", false},
      {"@", false},
      {"quelt@", false},
      {"quelt", false},
      {"a@b@c", false},
      {"quelt@exa mple", false},
      {"quelt\"@example", false},
      {"quelt'@example", false},
      {"quelt@example\n", false},
      {"quelt\t@example", false},
      {std::string("quelt@ex\0ample", 14), false},
      {"quelt@ex\\ample", false},
      {"quelt@exämple", false},
      {"{daf44bf7-a45e-4450-979c-91cf07434c3}", false},
      {"{daf44bf7-a45e-4450-979c-91cf07434c3g}", false},
      {"daf44bf7-a45e-4450-979c-91cf07434c3d", false},
      {"{daf44bf7a45e-4450-979c-91cf07434c3dd}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_firefox_id(c.id), c.valid) << c.id;
}

TEST(RegisterRules, HostPaths) {
  struct Case {
    Os os;
    std::string path;
    bool accepted;
  };
  const Case cases[] = {
      {Os::linux_os, "/usr/lib/quelt/quelt-host", true},
      {Os::linux_os, "/opt/q u\"e'lt/quelt-host", true},
      {Os::linux_os, "/home/ü/quelt-host", true},
      {Os::linux_os, "quelt-host", false},
      {Os::linux_os, "./quelt-host", false},
      {Os::linux_os, "~/quelt-host", false},
      {Os::linux_os, "", false},
      {Os::linux_os, "/usr/bin/quelt\nhost", false},
      {Os::linux_os, "/usr/bin/quelt\x7fhost", false},
      {Os::linux_os, "/usr/bin/\xff\xfe", false},
      {Os::linux_os, "C:\\quelt\\quelt-host.exe", false},
      {Os::macos, "/Applications/Quelt.app/Contents/MacOS/quelt-host", true},
      {Os::macos, "Applications/quelt-host", false},
      {Os::windows, "C:\\Program Files\\quelt\\quelt-host.exe", true},
      {Os::windows, "c:/quelt/quelt-host.exe", true},
      {Os::windows, "Z:\\tmp\\quelt-host.exe", true},
      {Os::windows, "\\\\server\\share\\quelt-host.exe", true},
      {Os::windows, "C:\\Users\\ü\\quelt-host.exe", true},
      {Os::windows, "C:quelt-host.exe", false},
      {Os::windows, "\\quelt\\quelt-host.exe", false},
      {Os::windows, "/quelt/quelt-host.exe", false},
      {Os::windows, "quelt-host.exe", false},
      {Os::windows, "..\\quelt-host.exe", false},
      {Os::windows, "\\\\.\\pipe\\quelt", false},
      {Os::windows, "//./COM1", false},
      {Os::windows, "C:\\quelt\\quelt\thost.exe", false},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(is_acceptable_host_path(c.os, c.path, &reason), c.accepted)
        << static_cast<int>(c.os) << " " << c.path;
    EXPECT_EQ(reason.empty(), c.accepted) << "a refusal says why: " << c.path;
  }
}

// A package for Windows may ship a manifest beside the host that names it
// relative to the manifest's folder; every other path follows the host rule.
TEST(RegisterRules, ManifestPaths) {
  struct Case {
    Os os;
    std::string path;
    bool accepted;
  };
  const Case cases[] = {
      {Os::windows, "quelt-host.exe", true},
      {Os::windows, "bin\\quelt-host.exe", true},
      {Os::windows, "C:\\Program Files\\quelt\\quelt-host.exe", true},
      {Os::windows, "C:quelt-host.exe", false},
      {Os::windows, "\\quelt-host.exe", false},
      {Os::windows, "/quelt-host.exe", false},
      {Os::windows, "quelt\thost.exe", false},
      {Os::windows, "", false},
      {Os::linux_os, "quelt-host", false},
      {Os::linux_os, "/usr/lib/quelt/quelt-host", true},
      {Os::macos, "quelt-host", false},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(is_acceptable_manifest_path(c.os, c.path, &reason), c.accepted)
        << static_cast<int>(c.os) << " " << c.path;
    EXPECT_EQ(reason.empty(), c.accepted) << "a refusal says why: " << c.path;
  }
}

TEST(RegisterRules, ManifestPathAndRegistryKey) {
  EXPECT_EQ(manifest_file_name("com.quelt.host"), "com.quelt.host.json");
  EXPECT_EQ(join(Os::linux_os, "/a/b", "c.json"), "/a/b/c.json");
  EXPECT_EQ(join(Os::windows, "C:\\a", "c.json"), "C:\\a\\c.json");
  EXPECT_EQ(join(Os::windows, "C:\\a/", "c.json"), "C:\\a/c.json");
}

TEST(RegisterRules, ManifestText) {
  // Quotes and backslashes in the path must come back exactly.
  const std::string host = "C:\\Program Files\\\"q\"\\quelt-host.exe";
  const std::vector<std::string> origins = {kOriginA, kOriginB};
  const std::vector<std::string> ids = {"@quelt", "{daf44bf7-a45e-4450-979c-91cf07434c3d}"};
  for (Browser b : all_browsers()) {
    std::string text = manifest_json(b, "com.quelt.host", host, origins, ids);
    std::optional<JsonValue> parsed = parse_json_bytes(text);
    ASSERT_TRUE(parsed) << text;
    const JsonObject* m = parsed->as_object();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->size(), 5u) << text;
    EXPECT_EQ(m->get("name")->as_string(), "com.quelt.host");
    EXPECT_EQ(m->get("description")->as_string(), kDescription);
    EXPECT_EQ(m->get("path")->as_string(), host);
    EXPECT_EQ(m->get("type")->as_string(), "stdio");
    bool chromium = is_chromium_family(b);
    EXPECT_EQ(m->get(chromium ? "allowed_extensions" : "allowed_origins"), nullptr) << text;
    const JsonValue* allowed = m->get(chromium ? "allowed_origins" : "allowed_extensions");
    ASSERT_NE(allowed, nullptr) << text;
    ASSERT_NE(allowed->as_array(), nullptr);
    const std::vector<std::string>& want = chromium ? origins : ids;
    ASSERT_EQ(allowed->as_array()->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ((*allowed->as_array())[i].as_string(), want[i]);
    }
  }
}

TEST(RegisterRules, CommandLineAccepted) {
  const std::string id = "@quelt";
  struct Case {
    std::vector<std::string> args;
    Command command;
    std::string name;
    std::optional<std::string> host;
    std::vector<std::string> origins;
    std::vector<std::string> ids;
    std::vector<Browser> browsers;
    Scope scope = Scope::user;
  };
  const Case cases[] = {
      {{"--help"}, Command::help, "com.quelt.host", {}, {}, {}, {}},
      {{"--version"}, Command::version, "com.quelt.host", {}, {}, {}, {}},
      {{"manifest", "--browser", "firefox", "--host", "/usr/lib/quelt/quelt-host", "--firefox-id",
        id},
       Command::manifest,
       "com.quelt.host",
       "/usr/lib/quelt/quelt-host",
       {},
       {id},
       {word_to_browser("firefox")}},
      {{"manifest", "--browser", "edge", "--host", "quelt-host.exe", "--origin", kOriginA, "--os",
        "windows"},
       Command::manifest,
       "com.quelt.host",
       "quelt-host.exe",
       {kOriginA},
       {},
       {word_to_browser("edge")}},
      {{"install", "--scope", "system", "--origin", kOriginA, "--browser", "vivaldi"},
       Command::install,
       "com.quelt.host",
       {},
       {kOriginA},
       {},
       {word_to_browser("vivaldi")},
       Scope::system},
      {{"uninstall", "--scope=system"},
       Command::uninstall,
       "com.quelt.host",
       {},
       {},
       {},
       {word_to_browser("chrome"), word_to_browser("chromium"), word_to_browser("edge"),
        word_to_browser("brave"), word_to_browser("vivaldi"), word_to_browser("firefox")},
       Scope::system},
      {{"uninstall", "--scope", "user", "--browser", "brave"},
       Command::uninstall,
       "com.quelt.host",
       {},
       {},
       {},
       {word_to_browser("brave")}},
      {{"install", "--help"}, Command::help, "com.quelt.host", {}, {}, {}, {}},
      {{"help"}, Command::help, "com.quelt.host", {}, {}, {}, {}},
      {{"install", "--origin", kOriginA},
       Command::install,
       "com.quelt.host",
       {},
       {kOriginA},
       {},
       {word_to_browser("chrome"), word_to_browser("chromium"), word_to_browser("edge"),
        word_to_browser("brave"), word_to_browser("vivaldi")}},
      {{"install", "--firefox-id", id},
       Command::install,
       "com.quelt.host",
       {},
       {},
       {id},
       {word_to_browser("firefox")}},
      {{"install", "--firefox-id=" + id, "--origin=" + kOriginA, "--host=/x/h"},
       Command::install,
       "com.quelt.host",
       "/x/h",
       {kOriginA},
       {id},
       {word_to_browser("chrome"), word_to_browser("chromium"), word_to_browser("edge"),
        word_to_browser("brave"), word_to_browser("vivaldi"), word_to_browser("firefox")}},
      // Repeats collapse, order of first mention is kept, browsers come in one order.
      {{"install", "--origin", kOriginB, "--origin", kOriginA, "--origin", kOriginB, "--browser",
        "edge", "--browser", "chrome", "--browser", "edge"},
       Command::install,
       "com.quelt.host",
       {},
       {kOriginB, kOriginA},
       {},
       {word_to_browser("chrome"), word_to_browser("edge")}},
      {{"install", "--name", "org.example.x", "--host", "C:\\q\\h.exe", "--origin", kOriginA,
        "--firefox-id", id, "--browser", "firefox"},
       Command::install,
       "org.example.x",
       "C:\\q\\h.exe",
       {kOriginA},
       {id},
       {word_to_browser("firefox")}},
      {{"uninstall"},
       Command::uninstall,
       "com.quelt.host",
       {},
       {},
       {},
       {word_to_browser("chrome"), word_to_browser("chromium"), word_to_browser("edge"),
        word_to_browser("brave"), word_to_browser("vivaldi"), word_to_browser("firefox")}},
      {{"uninstall", "--name=a_b", "--browser", "firefox", "--browser=chromium"},
       Command::uninstall,
       "a_b",
       {},
       {},
       {},
       {word_to_browser("chromium"), word_to_browser("firefox")}},
      // doctor: no browser given leaves the choice to it, and nothing is required.
      {{"doctor"}, Command::doctor, "com.quelt.host", {}, {}, {}, {}},
      {{"doctor", "--host", "/x/h", "--origin", kOriginA, "--firefox-id", id, "--browser", "edge",
        "--name", "a.b"},
       Command::doctor,
       "a.b",
       "/x/h",
       {kOriginA},
       {id},
       {word_to_browser("edge")}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    std::string error;
    std::optional<Request> request = parse_arguments(c.args, &error);
    ASSERT_TRUE(request) << shown << ": " << error;
    EXPECT_EQ(request->command, c.command) << shown;
    if (c.command == Command::help || c.command == Command::version) continue;
    EXPECT_EQ(request->scope, c.scope) << shown;
    EXPECT_EQ(request->name, c.name) << shown;
    EXPECT_EQ(request->host, c.host) << shown;
    EXPECT_EQ(request->origins, c.origins) << shown;
    EXPECT_EQ(request->firefox_ids, c.ids) << shown;
    EXPECT_EQ(request->browsers, c.browsers) << shown;
  }
}

TEST(RegisterRules, CommandLineRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message_part;
  };
  const Case cases[] = {
      {{}, "no command"},
      {{"register"}, "unknown command"},
      {{"install"}, "nothing to allow"},
      {{"install", "--host", "/x/h"}, "nothing to allow"},
      {{"install", "--origin"}, "--origin needs a value"},
      {{"install", "--origin", "chrome-extension://abc/"}, "invalid origin"},
      {{"install", "--origin=*"}, "invalid origin"},
      {{"install", "--firefox-id", "a\"b@c"}, "invalid Firefox add-on id"},
      {{"install", "--firefox-id", ""}, "invalid Firefox add-on id"},
      {{"install", "--origin", kOriginA, "--name", "../../etc/passwd"}, "invalid host name"},
      {{"install", "--origin", kOriginA, "--name", "Com.Quelt"}, "invalid host name"},
      {{"install", "--origin", kOriginA, "--name", "a", "--name", "b"}, "--name given twice"},
      {{"install", "--origin", kOriginA, "--host", "/a", "--host", "/b"}, "--host given twice"},
      {{"install", "--origin", kOriginA, "--browser", "safari"}, "unknown browser"},
      {{"install", "--origin", kOriginA, "--browser", "firefox"}, "firefox needs"},
      {{"install", "--firefox-id", "@q", "--browser", "edge"}, "edge needs"},
      {{"install", "--origin", kOriginA, "extra"}, "unexpected argument"},
      {{"manifest", "--browser", "edge", "--host", "h.exe", "--origin", kOriginA, "--os", "dos"},
       "unknown system \"dos\""},
      {{"manifest", "--browser", "edge", "--host", "h.exe", "--origin", kOriginA, "--os", "windows",
        "--os", "linux"},
       "--os given twice"},
      {{"install", "--origin", kOriginA, "--os", "windows"}, "unexpected argument --os"},
      {{"install", "--origin", kOriginA, "--hostx", "/a"}, "unknown option \"--hostx\""},
      {{"uninstall", "--host", "/a"}, "unexpected argument"},
      {{"uninstall", "--origin", kOriginA}, "unexpected argument"},
      {{"uninstall", "--name"}, "--name needs a value"},
      {{"uninstall", "--name", "a..b"}, "invalid host name"},
      {{"uninstall", "--browser"}, "--browser needs a value"},
      {{"doctor", "--origin", "chrome-extension://abc/"}, "invalid origin"},
      {{"doctor", "--firefox-id", ""}, "invalid Firefox add-on id"},
      {{"doctor", "--browser", "safari"}, "unknown browser"},
      {{"doctor", "extra"}, "unexpected argument"},
      {{"doctor", "--scope", "system"}, "unexpected argument"},
      {{"install", "--origin", kOriginA, "--scope", "machine"}, "unknown scope"},
      {{"install", "--origin", kOriginA, "--scope"}, "--scope needs a value"},
      {{"uninstall", "--scope", "user", "--scope", "user"}, "--scope given twice"},
      {{"--version", "install"}, "--version takes no arguments"},
      {{"manifest", "--host", "/h", "--origin", kOriginA}, "exactly one --browser"},
      {{"manifest", "--host", "/h", "--origin", kOriginA, "--browser", "chrome", "--browser",
        "edge"},
       "exactly one --browser"},
      {{"manifest", "--origin", kOriginA, "--browser", "chrome"}, "manifest needs --host"},
      {{"manifest", "--host", "/h", "--firefox-id", "@q", "--browser", "chrome"}, "chrome needs"},
      {{"manifest", "--host", "/h", "--origin", kOriginA, "--browser", "edge", "--scope", "user"},
       "unexpected argument"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    std::string error;
    EXPECT_FALSE(parse_arguments(c.args, &error)) << shown;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << shown << ": " << error;
  }
  // Control characters are shown escaped, so a message cannot rewrite the terminal.
  std::string error;
  EXPECT_FALSE(parse_arguments({"install", "--name", "a\x1b[2Jb"}, &error));
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
  EXPECT_NE(error.find("\\x1b"), std::string::npos) << error;
}

TEST(RegisterRules, UserLevelHostsPolicy) {
  struct Case {
    std::string text;
    std::optional<bool> says;
  };
  const Case cases[] = {
      {R"({"NativeMessagingUserLevelHosts": false})", false},
      {R"({"HomepageLocation": "x", "NativeMessagingUserLevelHosts": true})", true},
      {R"({"HomepageLocation": "x"})", std::nullopt},
      {R"({"NativeMessagingUserLevelHosts": 0})", std::nullopt},  // not a boolean: not applied
      {R"({"nativemessaginguserlevelhosts": false})", std::nullopt},
      {R"([{"NativeMessagingUserLevelHosts": false}])", std::nullopt},
      {R"({"NativeMessagingUserLevelHosts": false)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(user_level_hosts_policy(c.text), c.says) << c.text;
}

TEST(RegisterRules, SandboxedBrowsers) {
  struct Case {
    SandboxedBrowser found;
    bool proxy;
    bool works;
    std::string what_part;
  };
  const Case cases[] = {
      {{"firefox", Sandbox::snap, word_to_browser("firefox")}, false, true, "desktop portal"},
      {{"org.mozilla.firefox", Sandbox::flatpak, word_to_browser("firefox")},
       true,
       true,
       "through xdg-native-messaging-proxy"},
      {{"org.mozilla.firefox", Sandbox::flatpak, word_to_browser("firefox")},
       false,
       false,
       "only through xdg-native-messaging-proxy"},
      {{"org.chromium.Chromium", Sandbox::flatpak, word_to_browser("chromium")},
       true,
       false,
       "cannot start a host"},
      {{"chromium", Sandbox::snap, word_to_browser("chromium")},
       true,
       false,
       "cannot start a host"},
  };
  for (const Case& c : cases) {
    SandboxVerdict v = sandbox_verdict(c.found, "/where", c.proxy);
    EXPECT_EQ(v.works, c.works) << c.found.id;
    EXPECT_NE(v.what.find(c.what_part), std::string::npos) << v.what;
    EXPECT_NE(v.what.find("/where"), std::string::npos) << v.what;
    EXPECT_EQ(v.to_do.empty(), c.works) << "a failure says what to do: " << v.what;
  }
  // Every browser has at most one entry per kind of sandbox.
  for (const SandboxedBrowser& a : sandboxed_browsers()) {
    int same = 0;
    for (const SandboxedBrowser& b : sandboxed_browsers()) {
      same += a.sandbox == b.sandbox && a.browser == b.browser;
    }
    EXPECT_EQ(same, 1) << a.id;
  }
}

TEST(RegisterRules, SamePathText) {
  struct Case {
    Os os;
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {Os::windows, "C:\\Users\\A\\m.json", "c:\\users\\a\\M.JSON", true},
      {Os::windows, "C:\\Users\\A\\m.json", "C:/Users/A/m.json", true},
      {Os::windows, "C:\\Users\\A\\m.json", "C:\\Users\\B\\m.json", false},
      {Os::windows, "C:\\a", "C:\\a\\", false},
      {Os::linux_os, "/home/a/m.json", "/home/a/m.json", true},
      {Os::linux_os, "/home/a/m.json", "/home/A/m.json", false},
      {Os::macos, "/a/b", "/a//b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_path_text(c.os, c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(RegisterRules, ManifestRead) {
  // What install writes reads back.
  for (Browser b : all_browsers()) {
    std::string error;
    std::optional<ManifestContent> m =
        read_manifest(b, manifest_json(b, "n.x", "/h", {kOriginA, kOriginB}, {"@q"}), &error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->name, "n.x");
    EXPECT_EQ(m->path, "/h");
    const std::vector<std::string> want = is_chromium_family(b)
                                              ? std::vector<std::string>{kOriginA, kOriginB}
                                              : std::vector<std::string>{"@q"};
    EXPECT_EQ(m->allowed, want);
  }
  struct Case {
    Browser browser;
    std::string text;
    std::string message_part;
  };
  const Case cases[] = {
      {word_to_browser("chrome"), "", "not JSON"},
      {word_to_browser("chrome"), "{\"name\":", "not JSON"},
      {word_to_browser("chrome"), "\xff", "not JSON"},
      {word_to_browser("chrome"), "[]", "not a JSON object"},
      {word_to_browser("chrome"), R"({"path":"/h","allowed_origins":[]})", "\"name\""},
      {word_to_browser("chrome"), R"({"name":"n","path":1,"allowed_origins":[]})", "\"path\""},
      {word_to_browser("chrome"), R"({"name":"n","path":"/h","allowed_extensions":[]})",
       "allowed_origins"},
      {word_to_browser("firefox"), R"({"name":"n","path":"/h","allowed_origins":[]})",
       "allowed_extensions"},
      {word_to_browser("edge"), R"({"name":"n","path":"/h","allowed_origins":"x"})",
       "allowed_origins"},
      {word_to_browser("edge"), R"({"name":"n","path":"/h","allowed_origins":[1]})",
       "other than text"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(read_manifest(c.browser, c.text, &error)) << c.text;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.text << ": " << error;
  }
}

}  // namespace
}  // namespace quelt::reg
