#include "NelvaCore/Text/BanglishLexicon.hpp"

#include <array>
#include <vector>

#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::BanglishLexicon {

namespace {

// Kept byte for byte as it is maintained, repeated spellings included (parse() collapses them),
// so that the lexicon can be checked against its source text line by line.
constexpr std::string_view lexiconText =
    R"lexicon(actually = অ্যাকচুয়ালি, একচুয়ালি, অ্যাকচুলি, একচুলি, এ্যাকচুয়ালি, অ্যাকচুয়েলি, একচুয়েলি
already = অলরেডি
anyway = এনিওয়ে, এনিওয়ে
API = এপিআই, এপিয়াই
app = অ্যাপ
approve = অ্যাপ্রুভ, এপ্রুভ
backend = ব্যাকএন্ড, ব্যাকেন্ড
basically = বেসিকালি, বেসিক্যালি
better = বেটার
budget = বাজেট
bug ~bare = বাগ
build = বিল্ড
business = বিজনেস, বিসনেস, বাসিনেস
call ~kor = কল
check ~kor = চেক
client = ক্লায়েন্ট, ক্লাইন্ট, ক্লায়েন্ট
code = কোড
complete = কমপ্লিট
complex = কমপ্লেক্স
condition = কন্ডিশন, কনডিশন
customer = কাস্টমার
dashboard = ড্যাশবোর্ড
data = ডেটা, ডাটা
database = ডাটাবেস, ডেটাবেস
deadline = ডেডলাইন
demo = ডেমো
deploy = ডিপ্লয়, ডেপ্লয়
design = ডিজাইন
different = ডিফারেন্ট
doc = ডক
document = ডকুমেন্ট
documentation = ডকুমেন্টেশন
documents = ডকুমেন্টস
done ~kor = ডান
email = ইমেইল, ইমেল
feature = ফিচার
feedback = ফিডব্যাক
file = ফাইল
fix = ফিক্স
follow up = ফলো আপ, ফলোআপ
frontend = ফ্রন্টএন্ড, ফ্রন্টেন্ড
general = জেনারেল
group = গ্রুপ
hello = হ্যালো, হেলো
important = ইম্পোর্টেন্ট, ইমপোর্টেন্ট, ইম্পরট্যান্ট, ইম্পোর্টান্ট, ইম্পোর্টেন্টি
integration = ইন্টিগ্রেশন, ইন্টিগ্রেসন, ইন্টেগ্রেশন, ইন্ডিগ্রেশন, ইন্টিগেশন, ইন্টিগ্রেশান
invoice = ইনভয়েস
issue = ইস্যু
laptop = ল্যাপটপ
level = লেভেল
link = লিংক, লিঙ্ক
list = লিস্ট
login = লগইন, লগ ইন
logout = লগআউট, লগ আউট
management = ম্যানেজমেন্ট
manager = ম্যানেজার
map = ম্যাপ
mapping = ম্যাপিং
meeting = মিটিং
menu = মেনু
message = মেসেজ
note = নোট
note down = নোট ডাউন
office = অফিস
okay ~whole = ওকে
order = অর্ডার
partner = পার্টনার, পাটনার
partnership = পার্টনারশিপ
password = পাসওয়ার্ড
payment = পেমেন্ট
phone = ফোন
plan = প্ল্যান, প্লান
please = প্লিজ, প্লীজ
post = পোস্ট
presentation = প্রেজেন্টেশন
printer = প্রিন্টার
product = প্রোডাক্ট, প্রডাক্ট
production = প্রোডাকশন
profile = প্রোফাইল, প্রফাইল
project = প্রজেক্ট, প্রোজেক্ট
prototype = প্রোটোটাইপ, প্রটোটাইপ, প্রটোটাইভ, প্রোটোটাইভ, প্রোটোটাইব
pull request = পুল রিকোয়েস্ট
ready = রেডি
release = রিলিজ
report = রিপোর্ট
request = রিকোয়েস্ট, রিকুয়েস্ট
reschedule = রিশিডিউল
reset = রিসেট
review = রিভিউ
revenue = রেভিনিউ, রেভেনিউ
revise = রিভাইস
run ~kor = রান
schedule = শিডিউল, সিডিউল
server = সার্ভার
setting = সেটিং
settings = সেটিংস
slide = স্লাইড
so ~bare = সো
sorry = সরি, স্যরি
sprint = স্প্রিন্ট
staging = স্টেজিং
standup = স্ট্যান্ডআপ, স্ট্যান্ড আপ
step = স্টেপ
steps = স্টেপস
support = সাপোর্ট
switch = সুইচ
system = সিস্টেম
table = টেবিল
task = টাস্ক
team = টিম
test = টেস্ট
testing = টেস্টিং
thank you = থ্যাংক ইউ, থ্যাঙ্ক ইউ, থ্যাংকইউ, থ্যাঙ্কইউ
thanks = থ্যাংকস, থ্যাঙ্কস
ticket = টিকেট
update = আপডেট
user = ইউজার
venue = ভেন্যু, ভেনু
version = ভার্সন, ভার্শন
website = ওয়েবসাইট)lexicon";

struct EndingSpelling {
  std::string_view attached;
  std::string_view written;
};

// Tried in this order: every ending comes before the shorter endings it ends in.
constexpr EndingSpelling endingSpellings[] = {
    {"\u0997\u09C1\u09B2\u09CB\u09A4\u09C7", "\u0997\u09C1\u09B2\u09CB\u09A4\u09C7"},  // গুলোতে
    {"\u0997\u09C1\u09B2\u09CB\u09B0", "\u0997\u09C1\u09B2\u09CB\u09B0"},  // গুলোর
    {"\u0997\u09C1\u09B2\u09CB\u0995\u09C7", "\u0997\u09C1\u09B2\u09CB\u0995\u09C7"},  // গুলোকে
    {"\u0997\u09C1\u09B2\u09CB", "\u0997\u09C1\u09B2\u09CB"},  // গুলো
    {"\u0997\u09C1\u09B2\u09BE", "\u0997\u09C1\u09B2\u09BE"},  // গুলা
    {"\u099F\u09BE\u0995\u09C7", "\u099F\u09BE\u0995\u09C7"},  // টাকে
    {"\u099F\u09BE\u09A4\u09C7", "\u099F\u09BE\u09A4\u09C7"},  // টাতে
    {"\u099F\u09BE\u09B0", "\u099F\u09BE\u09B0"},              // টার
    {"\u099F\u09BE\u0993", "\u099F\u09BE\u0993"},              // টাও
    {"\u099F\u09BE", "\u099F\u09BE"},                          // টা
    {"\u099F\u09BF\u09B0", "\u099F\u09BF\u09B0"},              // টির
    {"\u099F\u09BF", "\u099F\u09BF"},                          // টি
    {"\u09AF\u09BC\u09C7\u09B0", "\u098F\u09B0"},              // য়ের
    {"\u09AF\u09BC\u09C7\u0993", "\u098F\u0993"},              // য়েও
    {"\u09AF\u09BC\u09C7", "\u098F"},                          // য়ে
    {"\u09C7\u09B0\u0993", "\u098F\u09B0\u0993"},              // েরও
    {"\u09C7\u09B0\u0987", "\u098F\u09B0\u0987"},              // েরই
    {"\u09C7\u09B0", "\u098F\u09B0"},                          // ের
    {"\u09C7\u0987", "\u098F\u0987"},                          // েই
    {"\u09C7\u0993", "\u098F\u0993"},                          // েও
    {"\u09A4\u09C7", "\u09A4\u09C7"},                          // তে
    {"\u0995\u09C7", "\u0995\u09C7"},                          // কে
    {"\u09C7", "\u098F"},                                      // ে
    {"\u0993", "\u0993"},                                      // ও
    {"\u0987", "\u0987"},                                      // ই
    {"\u09B0", "\u09B0"},                                      // র
};

struct RuleSuffix {
  std::string_view suffix;
  Rule rule;
};

// Checked in this order on the English part of a line.
constexpr RuleSuffix ruleSuffixes[] = {
    {"~kor", Rule::kor},
    {"~bare", Rule::bare},
    {"~whole", Rule::whole},
};

// The texts between the separators, in order; separators next to each other give empty pieces.
std::vector<std::string_view> cut(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::string_view table() { return lexiconText; }

const SpellingMap& entries() {
  static const SpellingMap map = parse(lexiconText);
  return map;
}

std::span<const Ending> endings() {
  static const std::vector<Ending> table = [] {
    std::vector<Ending> built;
    for (const EndingSpelling& spelling : endingSpellings) {
      built.push_back(Ending{Unicode::nfc(spelling.attached), std::string(spelling.written)});
    }
    return built;
  }();
  return table;
}

SpellingMap parse(std::string_view text) {
  SpellingMap map;
  for (std::string_view line : cut(text, "\n")) {
    if (line.empty()) continue;
    const auto parts = cut(line, " = ");
    if (parts.size() != 2) continue;
    Entry entry{std::string(Unicode::trimSpacesAndTabs(parts[0])), Rule::always};
    for (const RuleSuffix& rule : ruleSuffixes) {
      if (entry.english.ends_with(rule.suffix)) {
        std::string_view english(entry.english);
        english.remove_suffix(rule.suffix.size());
        entry.english = std::string(Unicode::trimSpacesAndTabs(english));
        entry.rule = rule.rule;
      }
    }
    for (std::string_view piece : cut(parts[1], ",")) {
      std::string spelling =
          Unicode::nfc(TextTokens::joinWithSpaces(Unicode::splitAtWhitespace(piece)));
      if (spelling.empty()) continue;
      map.try_emplace(std::move(spelling), entry);
    }
  }
  return map;
}

bool isKorVerb(std::string_view word) {
  const std::string key = Unicode::nfc(word);
  Unicode::Scalars scalars(key);
  auto it = scalars.begin();
  if (it != scalars.end() && it->value == U'\u0995') {
    ++it;
    if (it != scalars.end() && it->value == U'\u09B0') return true;
  }
  static const Unicode::CanonicalTextSet becomeForms{
      "\u09B9\u09AF\u09BC\u09C7\u099B\u09C7",  // হয়েছে
      "\u09B9\u09AF\u09BC\u09C7",              // হয়ে
      "\u09B9\u0987\u099B\u09C7",              // হইছে
      "\u09B9\u0987\u09B8\u09C7",              // হইসে
  };
  return becomeForms.contains(key);
}

}  // namespace nelva::BanglishLexicon
