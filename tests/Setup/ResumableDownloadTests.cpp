// The checks of a downloaded file (size first, then SHA-256) and which addresses count as the
// model hub's.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "NelvaCore/Setup/ResumableDownload.hpp"
#include "NelvaCore/Setup/SetupError.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

// SHA-256 of "abc", a published test vector.
constexpr const char* abcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Turns the throw into a value so a test can compare the whole error with ==; nullopt means the
// file passed. Exceptions of another type go through and fail the test. "model.bin" is only the
// label expected in the error, whatever the file on disk is called.
std::optional<SetupError> verifyFailure(const std::filesystem::path& file, std::int64_t bytes,
                                        const std::string& digest) {
  try {
    ResumableDownload::verify(file, bytes, digest, "model.bin");
  } catch (const SetupError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(ResumableDownloadVerify, ChecksTheSizeFirstThenTheDigestInEitherCase) {
  testing::TemporaryFolder folder;
  const auto file = folder.path() / "model.bin.part";
  testing::writeFile(file, "abc");
  EXPECT_EQ(ResumableDownload::sha256(file), abcDigest);

  std::string upper = abcDigest;
  // The cast to unsigned char matters because std::toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(verifyFailure(file, 3, abcDigest).has_value());
  EXPECT_FALSE(verifyFailure(file, 3, upper).has_value());

  // The digest is right here, so only the size, 4 expected against 3 on disk, can cause the error.
  // A missing file is reported in the same way, with -1 as its size.
  EXPECT_EQ(verifyFailure(file, 4, abcDigest), SetupError::sizeMismatch("model.bin", 4, 3));
  EXPECT_EQ(verifyFailure(folder.path() / "missing", 3, abcDigest),
            SetupError::sizeMismatch("model.bin", 3, -1));
  // "abd" is also three bytes long, so the size check passes and the digest alone must catch the
  // change.
  testing::writeFile(file, "abd");
  const auto changed = verifyFailure(file, 3, abcDigest);
  // ASSERT rather than EXPECT, since the next lines dereference the optional.
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, SetupError::checksumMismatch("model.bin"));
  EXPECT_TRUE(changed->description().ends_with("it will download again."));
}

TEST(ResumableDownloadVerify, HashesFilesLargerThanOneReadBlock) {
  testing::TemporaryFolder folder;
  const auto file = folder.path() / "big";
  // 8 MiB and a little more, so the hash is fed in two blocks; OpenSSL's one-shot digest of
  // the same bytes must agree.
  std::string bytes(8 * 1024 * 1024 + 3, 'x');
  // The odd byte sits at offset 8 MiB + 1, in the short second block, so a hash that dropped or
  // misread that block would not match.
  bytes[8 * 1024 * 1024 + 1] = 'y';
  testing::writeFile(file, bytes);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string expected;
  for (unsigned char byte : digest) {
    static constexpr char hex[] = "0123456789abcdef";
    // High half first: the byte 0xba becomes "ba".
    expected += hex[byte >> 4];
    expected += hex[byte & 0xf];
  }
  EXPECT_EQ(ResumableDownload::fileSize(file), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(ResumableDownload::sha256(file), expected);
  // The two calls treat a missing file differently: hashing throws, while asking for the size
  // gives an empty optional.
  EXPECT_THROW(ResumableDownload::sha256(folder.path() / "missing"), std::system_error);
  EXPECT_FALSE(ResumableDownload::fileSize(folder.path() / "missing").has_value());
}

TEST(ResumableDownloadFetch, AFolderThatCannotBeMadeFailsBeforeAnyRequest) {
  testing::TemporaryFolder folder;
  // A plain file named "taken" blocks the creation of a folder at that path. The expected type,
  // filesystem_error, shows that the failure came from the disk and not from a request.
  testing::writeFile(folder.path() / "taken", "a file where the folder should be");
  EXPECT_THROW(ResumableDownload::fetch("https://huggingface.co/o/m/resolve/main/x.bin",
                                        folder.path() / "taken" / "x.bin.part", "hf_t", {}),
               std::filesystem::filesystem_error);
  EXPECT_EQ(testing::readFile(folder.path() / "taken"), "a file where the folder should be");
}

TEST(ResumableDownloadHosts, OnlyHttpsOnTheHubsDomainsCounts) {
  struct Case {
    const char* url;
    bool hub;
  };
  // The host is compared without regard to case, but the scheme must be lowercase "https". A
  // subdomain counts only when a dot precedes the domain, which is why "nothuggingface.co" is
  // refused, and the domain must end the host, which rules out "huggingface.co.evil.example".
  const Case cases[] = {
      {"https://huggingface.co/o/m/resolve/main/x.bin", true},
      {"https://cdn-lfs.huggingface.co/x", true},
      {"https://HF.CO/o/m/resolve/main/x.bin", true},
      {"https://a.b.hf.co/x", true},
      {"http://huggingface.co/x", false},
      {"HTTPS://huggingface.co/x", false},
      {"https://nothuggingface.co/x", false},
      {"https://huggingface.co.evil.example/x", false},
      {"https://mirror.example/huggingface.co/x", false},
      {"https:///x", false},
      {"huggingface.co/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ResumableDownload::isHuggingFace(c.url), c.hub);
  }
}

}  // namespace
}  // namespace nelva
