// Which OAuth2 client id a provider's sign-in uses: the person's own from Brisvel.ini, else the
// one built in.
#include "app/OAuthClientId.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>

namespace fs = std::filesystem;
using namespace brisvel;

namespace {

TEST(OAuthClientIdChoice, OwnSectionWinsOverTheBuiltInOne) {
    std::string pattern = (fs::temp_directory_path() / "brisvel-clientid-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path path = dir / "Brisvel.ini";
    std::ofstream(path, std::ios::binary) << "[]\nServer=imaps://imap.gmail.com\n"
                                             "[OAuth2 gmail]\nclient-id = own.apps.googleusercontent.com\n"
                                             "client-secret = GOCSPX-own\n"
                                             "[oauth2 OUTLOOK]\nclient-id=\"0000-entra\"\n"
                                             "[OAuth2 yahoo]\nclient-secret = lonely\n";
    const IniFile settings(path.string());
    const OAuthClientId builtIn{"built-in", "built-in-secret"};
    const struct {
        const char* provider;
        const char* id;
        const char* secret;
    } cases[] = {
        {"gmail", "own.apps.googleusercontent.com", "GOCSPX-own"},
        // The section's name compares without case; no secret of its own means none, not the
        // built-in one, which belongs to another client.
        {"outlook", "0000-entra", ""},
        // A secret without an id is no client.
        {"yahoo", "built-in", "built-in-secret"},
        {"aol", "built-in", "built-in-secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        const OAuthClientId chosen = ChooseClientId(c.provider, settings, builtIn);
        EXPECT_EQ(chosen.id, c.id);
        EXPECT_EQ(chosen.secret, c.secret);
    }
    // No file at all: the built-in one.
    EXPECT_EQ(ChooseClientId("gmail", IniFile((dir / "missing.ini").string()), builtIn).id, "built-in");
    // A provider the build knows nothing of has none.
    EXPECT_TRUE(BuiltInClientId("yahoo").id.empty());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace
