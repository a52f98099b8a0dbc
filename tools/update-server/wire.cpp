/*
 * Converts between the updater's wire formats and the server's release data. Raw check queries and
 * the unescaped feedback body are parsed here, and both check codes are verified by recomputing an
 * MD5 over fixed fields plus a shared secret. Answers are built as the XML manifest.
 * ParseRawQuery's map feeds UpdateCheckCodeMatches, and ParseFeedbackBody must succeed before
 * FeedbackCheckCodeMatches can run. DeltaFor returns a pointer into the release's own delta list,
 * which ManifestXml takes, so that pointer must not outlive the release.
 */
#include "tools/update-server/wire.h"

#include <vector>

#include "base/md5.h"
#include "update/check/answer_signature.h"
#include "update/check/check_codes.h"
#include "update/check/release_signature.h"
#include "update/delta/delta_list.h"

namespace update_server {
namespace {

// A missing key reads as an empty string, so a request that lacks a field hashes the same as one
// that sends it empty.
std::string Value(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// Only the three characters that matter in element content are replaced; every value here goes
// into element text, never into an attribute.
std::string EscapeText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// CDATA cannot hold "]]>": split it across two sections.
std::string CData(const std::string& text) {
  std::string out = "<![CDATA[";
  size_t start = 0, at;
  // Example: "a]]>b" is matched at 1, so "a" plus "]]]]><![CDATA[>" is appended and start becomes
  // 4. The tail then gives "<![CDATA[a]]]]><![CDATA[>b]]>", which a parser reads back as "a]]>b".
  while ((at = text.find("]]>", start)) != std::string::npos) {
    out += text.substr(start, at - start) + "]]]]><![CDATA[>";
    start = at + 3;
  }
  return out + text.substr(start) + "]]>";
}

}  // namespace

// A target without '?' gives an empty map. Values are not percent-decoded.
std::map<std::string, std::string> ParseRawQuery(std::string_view target) {
  std::map<std::string, std::string> out;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    // emplace keeps an existing key, so the first of a repeated key wins. A pair without '=' is
    // dropped, and "a=" gives an empty value.
    if (eq != std::string_view::npos) out.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    // A trailing '&' leaves rest empty, which ends the loop.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

bool UpdateCheckCodeMatches(const std::map<std::string, std::string>& q) {
  // The fields are joined with no separators, in this fixed order, with the secret last; the
  // updater must hash the same order.
  const std::string joined = Value(q, "client") + Value(q, "os") + Value(q, "x86") + Value(q, "pcsuitelang") +
                             Value(q, "clienttype") + Value(q, "productid") + Value(q, "DownType") +
                             std::string(update::kUpdateCheckSecret);
  // The codes are compared as text, so the sent checkcode must be spelled exactly as Md5Hex spells
  // it.
  return Md5Hex(joined) == Value(q, "checkcode");
}

std::optional<FeedbackForm> ParseFeedbackBody(std::string_view body) {
  FeedbackForm f;
  // Cuts body at `key` (searched from `from`) into *value, leaving body after the key.
  auto take_until = [](std::string_view* rest, std::string_view key, std::string* value) {
    size_t at = rest->find(key);
    if (at == std::string_view::npos) return false;
    *value = std::string(rest->substr(0, at));
    rest->remove_prefix(at + key.size());
    return true;
  };
  // Keys are case-sensitive and must come in this fixed order.
  if (!body.starts_with("code=")) return std::nullopt;
  std::string_view rest = body.substr(5);
  // The code ends at the first "&msg=" and the msg at the first "&info=", so either one holding
  // those texts is cut there.
  if (!take_until(&rest, "&msg=", &f.code) || !take_until(&rest, "&info=", &f.msg)) return std::nullopt;
  // The info text may hold anything; its declared length says where it ends.
  constexpr std::string_view kLengthKey = "&infolength=";
  bool found = false;
  // Each occurrence of the key is tried, and one is accepted only when its number equals its own
  // offset, that is, the length of info. Example: for "a&b&infolength=3&client=…" the key is at 3
  // and reads "3", so info is "a&b".
  for (size_t at = rest.find(kLengthKey); at != std::string_view::npos; at = rest.find(kLengthKey, at + 1)) {
    size_t digits = at + kLengthKey.size();
    size_t end = digits;
    while (end < rest.size() && end - digits < 10 && rest[end] >= '0' && rest[end] <= '9') ++end;
    if (end == digits || std::stoull(std::string(rest.substr(digits, end - digits))) != at) continue;
    f.info = std::string(rest.substr(0, at));
    f.infolength = std::string(rest.substr(digits, end - digits));
    rest.remove_prefix(end);
    found = true;
    break;
  }
  // "&client=" must follow the length digits immediately.
  if (!found || !rest.starts_with("&client=")) return std::nullopt;
  rest.remove_prefix(8);
  if (!take_until(&rest, "&os=", &f.client) || !take_until(&rest, "&x86=", &f.os) ||
      !take_until(&rest, "&Pcsuitelang=", &f.x86) || !take_until(&rest, "&Clienttype=", &f.Pcsuitelang) ||
      !take_until(&rest, "&checkcode=", &f.Clienttype)) {
    return std::nullopt;
  }
  // The checkcode takes everything left, including any further '&'.
  f.checkcode = std::string(rest);
  return f;
}

bool FeedbackCheckCodeMatches(const FeedbackForm& f) {
  // The hash covers a different set and order from the check request: info, infolength and
  // Pcsuitelang are not part of it.
  return Md5Hex(f.code + f.msg + f.os + f.x86 + f.client + f.Clienttype +
                std::string(update::kFeedbackCheckSecret)) == f.checkcode;
}

std::string ManifestXml(const Release* r, bool needUpdate, const std::string& serverBaseUrl,
                        const std::string& answerSignature, const DeltaOffer* delta) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<UpdateInfo>\r\n";
  auto element = [&xml](const char* name, const std::string& value) {
    xml += std::string("  <") + name + ">" + value + "</" + name + ">\r\n";
  };
  // A null release and a release the client does not need both give only NeedUpdate 0.
  if (!r || !needUpdate) {
    element("NeedUpdate", "0");
  } else {
    element("NeedUpdate", "1");
    element("ForceUpdate", std::to_string(r->forceUpdate));
    element("UpdateDate", EscapeText(r->updateDate));
    element("P2PEnabled", std::to_string(r->p2pEnabled));
    element("VersionCode", EscapeText(r->versionCode));
    element("UpdateType", std::to_string(r->updateType));
    element("ChangeLog", CData(r->changeLog));
    // The release's own base URL wins, and the server base is used when it is empty.
    const std::string packageBase = r->packageBaseUrl.empty() ? serverBaseUrl : r->packageBaseUrl;
    element("DownloadUrl", EscapeText(packageBase + r->packagePath));
    element("CheckCode", EscapeText(r->checkCode));
    element("Size", std::to_string(r->size));
    element("Frequency", std::to_string(r->frequency));
    if (!r->signature.empty()) element(update::kReleaseSignatureElement, r->signature);
  }
  // The answer signature is written even when NeedUpdate is 0.
  if (!answerSignature.empty()) element(update::kAnswerSignatureElement, answerSignature);
  // Delta elements are written only while a real update is offered, and they build their URL by
  // the same base rule as the full package.
  if (r && needUpdate && delta) {
    const std::string packageBase = r->packageBaseUrl.empty() ? serverBaseUrl : r->packageBaseUrl;
    element(update::kDeltaUrlElement, EscapeText(packageBase + delta->packagePath));
    element(update::kDeltaSizeElement, std::to_string(delta->size));
    element(update::kDeltaCheckCodeElement, EscapeText(delta->checkCode));
    element(update::kDeltaFromVersionElement, EscapeText(delta->fromVersion));
  }
  return xml + "</UpdateInfo>\r\n";
}

const DeltaOffer* DeltaFor(const Release& release, const std::string& clientVersion) {
  // A client version that is not version text never gets a delta.
  if (!IsVersionText(clientVersion)) return nullptr;
  for (const DeltaOffer& d : release.deltas) {
    // The first delta whose old version compares equal is returned, as a pointer into
    // release.deltas.
    if (CompareVersions(d.fromVersion, clientVersion) == 0) return &d;
  }
  return nullptr;
}

}  // namespace update_server
