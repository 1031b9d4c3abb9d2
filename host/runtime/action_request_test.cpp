// The runtime console's action bodies: what each member becomes, and what is refused with which
// text.
#include "host/runtime/action_request.h"

#include <gtest/gtest.h>

namespace quorvex::runtime {
namespace {

// Passes a parse error on in the same result type, so a test sees one outcome for text that is not
// JSON and for a body that is refused.
result<actionRequest> decoded(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  return decodeActionRequest(parsed->value);
}

TEST(ActionRequest, MembersBecomeTheRecord) {
  const json::value file(json::object{{"payload", "p"}, {"signature", "s"}});
  // The expected records are filled in member order: profile_id, configuration, tools,
  // package_hash. An empty {} means no text, no file and no tool list. std::nullopt for the tools
  // is not the same as an empty list: the first stands for an absent or null member, the second
  // for "[]".
  struct {
    const char* name;
    std::string body;
    actionRequest want;
  } cases[] = {
      {"empty object", "{}", {}},
      {"no body", "null", {}},
      {"every member",
       R"({"profile_id":"a","package_hash":"h","tools":["codex","claude"],)"
       R"("configuration":{"payload":"p","signature":"s"}})",
       {"a", file, std::vector<std::string>{"codex", "claude"}, "h"}},
      {"no tools named", R"({"tools":null})", {}},
      {"an empty tool list is a list",
       R"({"tools":[]})",
       {"", std::nullopt, std::vector<std::string>{}, ""}},
      {"no file", R"({"configuration":null})", {}},
      {"null members leave the record empty", R"({"profile_id":null,"package_hash":null})", {}},
      {"a file without its signature",
       R"({"configuration":{"payload":"p"}})",
       {"", json::value(json::object{{"payload", "p"}}), std::nullopt, ""}},
      {"a later file wins",
       R"({"configuration":{"payload":"x","signature":"y"},)"
       R"("configuration":{"payload":"p","signature":"s"}})",
       {"", file, std::nullopt, ""}},
      {"a later null drops the file",
       R"({"configuration":{"payload":"p","signature":"s"},"configuration":null})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decoded(c.body);
    // ASSERT and not EXPECT, because the lines below read through the result.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->profile_id, c.want.profile_id);
    EXPECT_EQ(got->package_hash, c.want.package_hash);
    EXPECT_EQ(got->tools, c.want.tools);
    // The file is compared as JSON, so the one without a signature must come back without it and
    // not with an empty one added.
    EXPECT_EQ(got->configuration, c.want.configuration);
  }
}

TEST(ActionRequest, RefusesWithTheDecodersText) {
  // The expected texts show which reader refused. A member inside the file is reported by its own
  // name, as "z" is, without the path to it. Text members name the type they found, such as number
  // or bool, while the two failures in tools share one text.
  struct {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"unknown member", R"({"profile_id":"a","x":1})", R"(json: unknown field "x")"},
      {"a tool that is not text", R"({"tools":["codex",1]})",
       "json: cannot unmarshal into field tools"},
      {"tools as text", R"({"tools":"codex"})", "json: cannot unmarshal into field tools"},
      {"an identifier that is not text", R"({"profile_id":1})",
       "json: cannot unmarshal number into field profile_id of type string"},
      {"a file with another member", R"({"configuration":{"payload":"x","signature":"y","z":1}})",
       R"(json: unknown field "z")"},
      {"a file as text", R"({"configuration":"x"})", "json: cannot unmarshal string into record"},
      {"a signature that is not text", R"({"configuration":{"payload":"x","signature":false}})",
       "json: cannot unmarshal bool into field signature of type string"},
      {"not an object", "[]", "json: cannot unmarshal array into record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decoded(c.body);
    // Has to hold before error() is read, which only a failed result has.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.text);
  }
}

// The import reads the kept file without checking it again.
TEST(ActionRequest, AKeptFileDecodesAsAnEnvelope) {
  // The members come in the opposite order to the one in the decoder, since they are matched by
  // name.
  auto got = decoded(R"({"configuration":{"signature":"s","payload":"p"}})");
  // Checks the result first and then the file in it, as the next line goes through both.
  ASSERT_TRUE(got && got->configuration);
  auto e = decodeEnvelope(*got->configuration);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->payload, "p");
  EXPECT_EQ(e->signature, "s");
}

}  // namespace
}  // namespace quorvex::runtime
