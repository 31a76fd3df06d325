/*
 * Keeps replacement texts in one process-wide map keyed by identifier; a lookup falls back to the
 * entry's built-in text. Lookups share the lock, changes take it alone.
 */
#include "vornlib/core/VrResourceStrings.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace vorn {

namespace {
struct TTranslations {
  std::shared_mutex Lock;
  std::map<std::string, std::string> Texts;
};
TTranslations& Translations() {
  static TTranslations* t = new TTranslations; // outlives every static user
  return *t;
}
} // namespace

std::string LoadResString(const TVrResourceString& AEntry) {
  TTranslations& t = Translations();
  std::shared_lock<std::shared_mutex> g(t.Lock);
  if (!t.Texts.empty()) {
    auto it = t.Texts.find(AEntry.Ident);
    // The text is copied while the lock is held, so a later change cannot touch the caller's
    // string.
    if (it != t.Texts.end()) return it->second;
  }
  return AEntry.Text;
}

void SetResourceTranslation(const std::string& AIdent, const std::string& AText) {
  TTranslations& t = Translations();
  std::unique_lock<std::shared_mutex> g(t.Lock);
  if (AText.empty()) t.Texts.erase(AIdent);
  else t.Texts[AIdent] = AText;
}

} // namespace vorn
