// update-server: publishes releases of the suite and serves them to the updater.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/system_info.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/server.h"

namespace {

constexpr char kUsage[] =
    "usage:\n"
    "  update-server serve --root DIR [--host ADDRESS] [--port N] [--redirect FROM=TO]... [--sign-key FILE]\n"
    "      Answers /upgrade/controller.ashx?action=checkupdate with the newest release of the\n"
    "      requested edition, accepts ?action=feedback reports into DIR/feedback.log, serves\n"
    "      DIR/packages as /packages/ (Range requests answered with 206) and counts requests\n"
    "      at /_counters. --port 0 (the default) takes a free port; the first line printed\n"
    "      names the address. --redirect answers path FROM with a 301 to path TO.\n"
    "  update-server publish --root DIR --edition N --version a.b.c.d\n"
    "                        (--from-folder F | --from-zip Z) [--changelog file.html]\n"
    "                        [--force 0|1] [--frequency N] [--p2p 0|1] [--update-type N]\n"
    "                        [--sign-key FILE] [--package-base-url URL] [--delta-from a.b.c.d]...\n"
    "      Makes a release: the folder packed as a ZIP (or the ZIP copied), its MD5 and\n"
    "      size recorded with the other manifest values under DIR/releases/N/a.b.c.d.\n"
    "      Defaults: --force 0, --frequency 3, --p2p 0, --update-type 0 (full setup).\n"
    "      --sign-key signs the release with a key made by keygen; --package-base-url\n"
    "      makes DownloadUrl point at a static host that serves DIR/packages as URL/packages/.\n"
    "      --delta-from V (with --update-type 1) also makes delta_from_V.zip beside the\n"
    "      package: patches against release V's files, offered to clients at version V.\n"
    "  update-server keygen --out DIR\n"
    "      Writes an Ed25519 key pair: DIR/release_signing.key (private, mode 0600) and\n"
    "      DIR/release_signing.pub (to deploy beside the updater).\n"
    "  update-server --help\n";

// Exit status 2 for every usage or command error, the same as a bare call with no arguments.
int Fail(const std::string& message) {
  std::fprintf(stderr, "update-server: %s\n", message.c_str());
  return 2;
}

// Takes base-10 text within plus or minus a million; trailing characters such as "3d" fail. The
// bound keeps the long within int.
bool ParseInt(const std::string& text, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < -1000000 || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

// Options as name -> values; every option takes one value.
bool ParseOptions(const std::vector<std::string>& args, std::multimap<std::string, std::string>* out,
                  std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    // Words alternate name and value; a value that starts with "--" is still taken as the value of
    // the option before it.
    if (!args[i].starts_with("--")) {
      *error = "unexpected argument \"" + args[i] + "\"";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = args[i] + " needs a value";
      return false;
    }
    // The multimap keeps repeated options, with equal names in the order given, so --redirect and
    // --delta-from may appear several times.
    out->emplace(args[i], args[i + 1]);
    ++i;
  }
  return true;
}

// Options arrive sorted by name, not in the order typed. For single-valued ones such as --root,
// the last one given wins.
int RunServe(const std::multimap<std::string, std::string>& o) {
  update_server::ServeOptions options;
  for (const auto& [name, value] : o) {
    if (name == "--root") {
      options.root = value;
    } else if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      // Port 0 is allowed and means a free port.
      if (!ParseInt(value, &options.port) || options.port < 0 || options.port > 65535) {
        return Fail("--port must be a number from 0 to 65535");
      }
    } else if (name == "--redirect") {
      size_t eq = value.find('=');
      // The value must start with '/', and the first '/' at or after '=' must come right after it:
      // "/old=/new" passes, while "/old=new/x" and "old=/new" fail.
      if (eq == std::string::npos || !value.starts_with('/') || value.find('/', eq) != eq + 1) {
        return Fail("--redirect takes /from/path=/to/path, got \"" + value + "\"");
      }
      // A repeated FROM is assigned again, so the last one given wins.
      options.redirects[value.substr(0, eq)] = value.substr(eq + 1);
    } else if (name == "--sign-key") {
      options.signKeyFile = value;
    } else {
      return Fail("serve does not know " + name);
    }
  }
  // Checked after the loop, since any option may come before or after --root.
  if (options.root.empty()) return Fail("serve needs --root DIR");
  return update_server::Serve(options);
}

int RunPublish(const std::multimap<std::string, std::string>& o) {
  update_server::PublishRequest q;
  // Gives "" for 0 or 1 and the message otherwise; a rejected value may already sit in *out, but
  // publishing stops at once then.
  auto flag = [](const std::string& name, const std::string& value, int* out) {
    return ParseInt(value, out) && (*out == 0 || *out == 1) ? std::string()
                                                           : name + " must be 0 or 1, got \"" + value + "\"";
  };
  for (const auto& [name, value] : o) {
    std::string problem;
    if (name == "--root") q.root = value;
    else if (name == "--edition") q.edition = value;
    else if (name == "--version") q.version = value;
    else if (name == "--from-folder") q.fromFolder = value;
    else if (name == "--from-zip") q.fromZip = value;
    else if (name == "--changelog") q.changeLogFile = value;
    else if (name == "--sign-key") q.signKeyFile = value;
    else if (name == "--package-base-url") q.packageBaseUrl = value;
    else if (name == "--delta-from") q.deltaFrom.push_back(value);
    else if (name == "--force") problem = flag(name, value, &q.forceUpdate);
    else if (name == "--p2p") problem = flag(name, value, &q.p2pEnabled);
    else if (name == "--frequency") {
      // Any whole number within ParseInt's range passes; nothing further bounds it here.
      if (!ParseInt(value, &q.frequency)) problem = "--frequency must be a whole number of days";
    } else if (name == "--update-type") {
      if (!ParseInt(value, &q.updateType) || q.updateType < 0) problem = "--update-type must be 0 or more";
    } else {
      problem = "publish does not know " + name;
    }
    // The first bad option in name order ends the command before anything is published.
    if (!problem.empty()) return Fail(problem);
  }
  update_server::Release release;
  std::string error;
  // Publish checks the remaining rules itself (root, edition, version, source), so this loop only
  // fills the request.
  if (!update_server::Publish(q, &release, &error)) return Fail(error);
  std::printf("published edition %s version %s: %s, %llu bytes, MD5 %s\n", release.edition.c_str(),
              release.versionCode.c_str(), release.packagePath.c_str(),
              static_cast<unsigned long long>(release.size), release.checkCode.c_str());
  for (const update_server::DeltaOffer& d : release.deltas) {
    std::printf("delta from %s: %s, %llu bytes, MD5 %s\n", d.fromVersion.c_str(), d.packagePath.c_str(),
                static_cast<unsigned long long>(d.size), d.checkCode.c_str());
  }
  // A nonempty signature means Publish signed the release with the key file given.
  if (!release.signature.empty()) std::printf("signed with %s\n", q.signKeyFile.c_str());
  return 0;
}

// Only --out is known; if it is repeated, the last one wins.
int RunKeygen(const std::multimap<std::string, std::string>& o) {
  std::string folder;
  for (const auto& [name, value] : o) {
    if (name != "--out") return Fail("keygen does not know " + name);
    folder = value;
  }
  if (folder.empty()) return Fail("keygen needs --out DIR");
  std::string error;
  if (!update_server::GenerateReleaseKeys(folder, &error)) return Fail(error);
  std::printf("wrote %s/release_signing.key (keep it secret) and %s/release_signing.pub\n", folder.c_str(),
              folder.c_str());
  return 0;
}

}  // namespace

// Exits 2 on no arguments or any error, and 0 on help or success.
int main() {
  // UTF-8 on every system (argv is in the Windows code page there).
  std::vector<std::string> args = platform::ProcessArguments();
  // The first element is the program itself.
  if (!args.empty()) args.erase(args.begin());
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::multimap<std::string, std::string> options;
  std::string error;
  // Options are parsed before the command name is checked, so a malformed option list is reported
  // even for an unknown command.
  if (!ParseOptions({args.begin() + 1, args.end()}, &options, &error)) return Fail(error);
  if (args[0] == "serve") return RunServe(options);
  if (args[0] == "publish") return RunPublish(options);
  if (args[0] == "keygen") return RunKeygen(options);
  return Fail("unknown command \"" + args[0] + "\" (serve, publish, keygen or --help)");
}
