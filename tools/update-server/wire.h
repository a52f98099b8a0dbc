#pragma once
// What the updater sends and what it is answered: the check request's query,
// the feedback form (values arrive unescaped) and the manifest.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tools/update-server/release_store.h"

namespace update_server {

// key=value pairs of the query part of a request target, taken as they are
// (the updater escapes nothing); the first of a repeated key wins.
std::map<std::string, std::string> ParseRawQuery(std::string_view target);

// Whether the check request's checkcode is the MD5 of its fields and the secret.
bool UpdateCheckCodeMatches(const std::map<std::string, std::string>& query);

struct FeedbackForm {
  std::string code, msg, info, infolength, client, os, x86, Pcsuitelang, Clienttype, checkcode;
};

// Splits the unescaped body by its fixed key order; infolength tells where an
// info text holding "&" or "=" ends. Nullopt when the body does not have that shape.
std::optional<FeedbackForm> ParseFeedbackBody(std::string_view body);
bool FeedbackCheckCodeMatches(const FeedbackForm& form);

// The manifest in the order the updater searches its elements, the signature
// (when the release has one) last. Without a release (or `needUpdate` false)
// only NeedUpdate 0 is said. Packages are fetched from the release's own base
// URL when it was published with one, else from `serverBaseUrl`.
// `answerSignature`, when not empty, is the signed answer's element. A
// `delta` (one of the release's) is offered after all other elements, so
// updaters that do not know it read the answer as before.
std::string ManifestXml(const Release* release, bool needUpdate, const std::string& serverBaseUrl,
                        const std::string& answerSignature = "", const DeltaOffer* delta = nullptr);

// The release's delta whose old version is the client's, if there is one.
const DeltaOffer* DeltaFor(const Release& release, const std::string& clientVersion);

}  // namespace update_server
