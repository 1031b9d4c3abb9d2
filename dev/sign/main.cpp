// quorvex-sign: signs a configuration file with a development key, for the emulators and tests.
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/sign/development_key.h"
#include "dev/sign/signer.h"
#include "host/common/files.h"

namespace {

using namespace quorvex;

constexpr std::string_view usage = R"(usage: quorvex-sign [--key FILE] [-o FILE] [CONFIGURATION]

Signs the exact bytes of a configuration JSON file (standard input when none is named or for
"-") and writes the signed .quorvex file: {"payload":"<Base64>","signature":"<hex DER ECDSA>"}.

  --key FILE  PEM private key (default: the development trust key, dev/keys/development-trust.key)
  -o FILE     write the signed file here instead of to standard output
  -h, --help  this text
)";

// Left as they are, the defaults read the configuration from standard input and, as the output
// name is empty, write to standard output.
struct options {
  std::string key = sign::developmentKeyFile;
  std::string output;
  std::string input = "-";
};

// Gives nothing on a usage error. Options and the configuration may come in any order.
std::optional<options> parse(const std::vector<std::string_view>& args) {
  options o;
  bool named = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--key" || arg == "-o") {
      // The next argument is taken as the value even if it starts with a dash; the increment keeps
      // the loop from reading it again. When an option is repeated, the last value wins.
      if (i + 1 >= args.size()) return std::nullopt;
      (arg == "--key" ? o.key : o.output) = args[++i];
    } else if (!named && (arg == "-" || !arg.starts_with('-'))) {
      // Only one configuration may be named, so a second one falls through to the usage error, as
      // an unknown option does.
      o.input = arg;
      named = true;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

result<std::string> readInput(const std::string& path) {
  if (path == "-") {
    // Stream buffer iterators skip no whitespace, so the bytes signed are exactly the bytes given.
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  auto content = files::readFile(path);
  if (!content) return std::unexpected(content.error());
  // A missing file is not an error to readFile, so it has to be made one here.
  if (!content->exists) return fail("read " + path + ": no such file");
  return std::move(content->bytes);
}

result<> run(const options& o) {
  auto key = readInput(o.key);
  if (!key) return std::unexpected(key.error());
  auto payload = readInput(o.input);
  if (!payload) return std::unexpected(payload.error());
  auto envelope = sign::signedEnvelope(*payload, *key);
  if (!envelope) return std::unexpected(envelope.error());
  *envelope += "\n";
  if (o.output.empty()) {
    std::cout << *envelope << std::flush;
    return {};
  }
  return files::atomicWrite(o.output, *envelope);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // Help is looked for before parsing, so it wins even when other arguments are wrong.
  for (auto arg : args) {
    if (arg == "-h" || arg == "--help") {
      std::cout << usage;
      return 0;
    }
  }
  auto o = parse(args);
  if (!o) {
    std::cerr << usage;
    return 2;
  }
  if (auto done = run(*o); !done) {
    std::cerr << "quorvex-sign: " << done.error().text() << "\n";
    return 1;
  }
  return 0;
}
