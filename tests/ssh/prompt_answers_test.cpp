// Answering keyboard-interactive prompts: the password goes only to the first prompt of the
// first round that asks for secrets; a repeated round or a question ends the attempt with
// empty answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/known_hosts.h"
#include "ssh/prompt_answers.h"

namespace orvo {
namespace {

using Answers = std::vector<std::string>;
using Round = std::vector<LoginPrompt>;

struct Case {
    const char* name;
    std::vector<Round> rounds;
    std::vector<Answers> want;
    bool gave_up;
};

TEST(PromptAnswers, PasswordOnlyForTheFirstRoundOfSecrets) {
    const LoginPrompt secret{"Password: ", false};
    const LoginPrompt question{"Username: ", true};
    const Case cases[] = {
        {"one secret prompt", {{secret}}, {{"pw"}}, false},
        {"only the first of several secret prompts", {{secret, {"Verification code: ", false}}}, {{"pw", ""}}, false},
        {"instructions-only rounds do not count", {{}, {secret}, {}}, {{}, {"pw"}, {}}, false},
        {"a second round is a wrong password", {{secret}, {secret}}, {{"pw"}, {""}}, true},
        {"a prompt that echoes is a question", {{question}}, {{""}}, true},
        {"a question with a secret gets no password", {{question, secret}}, {{"", ""}}, true},
        {"nothing after a question", {{question}, {secret}}, {{""}, {""}}, true},
    };
    for (const auto& c : cases) {
        PromptAnswerer answerer("pw");
        for (std::size_t i = 0; i < c.rounds.size(); ++i) EXPECT_EQ(answerer.answer(c.rounds[i]), c.want[i]) << c.name;
        EXPECT_EQ(answerer.gave_up(), c.gave_up) << c.name;
    }
}

TEST(HostKeyOrder, KeyTypesKnownForTheDeviceComeFirstInLibssh2sOrder) {
    const std::vector<std::string> supported = {"ecdsa-sha2-nistp256", "ssh-ed25519", "rsa-sha2-512",
                                                "rsa-sha2-256", "ssh-rsa"};
    const struct {
        std::vector<std::string> known;
        std::string want;
    } cases[] = {
        {{"ssh-ed25519"}, "ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
        // An RSA key signs with SHA-2 first, as the key recorded under SHA-1 is the same key.
        {{"ssh-rsa"}, "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp256,ssh-ed25519"},
        {{"ssh-rsa", "ssh-ed25519"}, "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp256"},
        {{"ssh-dss"}, "ecdsa-sha2-nistp256,ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
    };
    for (const auto& c : cases) EXPECT_EQ(host_key_order(supported, c.known), c.want) << c.known.front();
}

}  // namespace
}  // namespace orvo
