/*
 * Exercises the table that maps method names to handlers: duplicate names, argument conversion,
 * the wording of error replies and the listing of bound methods. Typed lambdas are turned into an
 * arity and a raw handler before they enter the table, and the fixture packs plain C++ arguments
 * into a msgpack array to call them by name. An outcome comes back as a reply with an error flag,
 * or as an exception when suppression is off and a handler or a conversion throws. Separate tests
 * cover the UTF-8 repair and name shortening that show up in the error texts.
 */
#include "mprpc/dispatcher.h"

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "mprpc/handler_error.h"
#include "mprpc/typed_handler.h"
#include "mprpc/utf8_text.h"

namespace rpc {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Goes through the typed layer, so the arity stored in the table is derived from the lambda's
// parameter list and the tests never state it by hand.
template <typename F>
void bind(dispatcher& table, const std::string& name, F func) {
  internal::typed_binding binding = internal::make_typed_binding(std::move(func));
  table.bind_raw(name, binding.arity, std::move(binding.handler));
}

// A record in the style of the servers' wire records: keys read from a map, missing keys keep
// the initial values.
struct attitude {
  float roll = 0.0f;
  // Starts at a value other than zero, so a record that was merely zeroed can be told from one
  // that kept its initial values.
  float w = 1.0f;
  MSGPACK_DEFINE_MAP(roll, w)
};

// Each test gets a fresh table and zone. The zone outlives every call made in the test, so the
// parameter objects stay valid while a reply is being examined.
class DispatcherTest : public ::testing::Test {
 protected:
  // Packs the arguments as one msgpack array, the form in which a request carries them; no
  // arguments give an empty array and so an argument count of 0. With suppress false, an exception
  // from the handler can pass through to the test.
  template <typename... Args>
  dispatcher::reply call(const std::string& name, bool suppress, const Args&... args) {
    const msgpack::object params(std::make_tuple(args...), zone_);
    return table_.call(name, params, suppress);
  }

  // The expectation is not fatal: if the reply is no error, the failure is recorded and the
  // conversion still runs, which throws when the value is not a string.
  static std::string text(const dispatcher::reply& reply) {
    EXPECT_TRUE(reply.is_error);
    return reply.value.get().as<std::string>();
  }

  msgpack::zone zone_;
  dispatcher table_;
};

TEST_F(DispatcherTest, RefusesASecondBindingOfANameAndKeepsTheFirst) {
  bind(table_, "ping", [] {
    return true;
  });
  EXPECT_THAT(
      [&] {
        bind(table_, "ping", [] {
          return false;
        });
      },
      ThrowsMessage<std::logic_error>(
          StrEq("Function name already bound: 'ping'. Please use unique function names")));
  // The two lambdas differ only in their result, so true proves that the refused binding did not
  // replace the first handler.
  EXPECT_TRUE(call("ping", true).value.get().as<bool>());
}

TEST_F(DispatcherTest, RunsTheHandlerOnlyWhenEveryArgumentConverts) {
  std::atomic<int> runs{0};
  bind(table_, "set", [&runs](int, const std::string&, bool) {
    ++runs;
  });
  // The first two arguments fit and only the last fails, as the integer 1 is not accepted for a
  // bool. The counter staying at 0 shows that conversion of all arguments comes before the
  // handler's body.
  EXPECT_THAT(text(call("set", true, 1, std::string("a"), 1)),
              StrEq("rpclib: function 'set' (called with 3 arg(s)) threw an exception. The "
                    "exception contained this information: bad cast."));
  EXPECT_EQ(runs, 0);
  const dispatcher::reply done = call("set", true, 1, std::string("a"), true);
  EXPECT_FALSE(done.is_error);
  // A handler that returns nothing is answered with nil, which is a successful reply and not an
  // error.
  EXPECT_TRUE(done.value.get().is_nil());
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatcherTest, RecordArgumentsStartFromTheirInitialValues) {
  bind(table_, "level", [](attitude a) {
    return a;
  });
  // Only roll is sent, so w has to come from the member's initializer: the handler sees 2 and 1,
  // and both keys come back in the result.
  const dispatcher::reply reply = call("level", true, std::map<std::string, float>{{"roll", 2}});
  ASSERT_FALSE(reply.is_error);
  const auto result = reply.value.get().as<std::map<std::string, float>>();
  EXPECT_EQ(result, (std::map<std::string, float>{{"roll", 2.0f}, {"w", 1.0f}}));
}

TEST_F(DispatcherTest, TypedHandlerMayReturnItsOwnHandle) {
  bind(table_, "built", [] {
    // The string's bytes live in this zone, so the zone has to travel with the object in the
    // returned handle; otherwise the answer would point at freed memory once the lambda ends.
    auto zone = std::make_unique<msgpack::zone>();
    msgpack::object answer(std::string("made in my zone"), *zone);
    return msgpack::object_handle(answer, std::move(zone));
  });
  EXPECT_EQ(call("built", true).value.get().as<std::string>(), "made in my zone");
}

TEST_F(DispatcherTest, WithoutSuppressionHandlerExceptionsLeaveButClientErrorsAreAnswered) {
  bind(table_, "throw_std", []() -> bool {
    throw std::runtime_error("boom");
  });
  bind(table_, "add", [](int a, int b) {
    return a + b;
  });
  bind(table_, "fail", []() -> bool {
    throw handler_error(std::string("told you"));
  });
  // Without suppression both the handler's own exception and a failed argument conversion reach
  // the caller. A wrong argument count, an unknown name and a handler_error are still turned into
  // replies.
  EXPECT_THROW(call("throw_std", false), std::runtime_error);
  EXPECT_THROW(call("add", false, 1, std::string("x")), msgpack::type_error);
  EXPECT_THAT(text(call("add", false, 1)),
              StrEq("rpclib: client error C0002: Function 'add' was called with an invalid "
                    "number of arguments. Expected: 2, got: 1"));
  EXPECT_THAT(text(call("nothing", false)),
              StrEq("rpclib: server could not find function 'nothing' with argument count 0."));
  // The text of a handler_error is passed on as it is, without the prefix or the function name
  // that other exceptions get.
  EXPECT_THAT(text(call("fail", false)), StrEq("told you"));
}

TEST_F(DispatcherTest, TheUnboundNoteFollowsTheNotFoundTextWhenItHasOne) {
  bind(table_, "add", [](int a, int b) {
    return a + b;
  });
  // The note is asked for with the missing name. When it returns an empty string the error text
  // ends at its full stop, with no trailing space, and a bound name is served as usual.
  table_.set_unbound_note([](std::string_view name) {
    return name == "elsewhere" ? std::string("It is served elsewhere.") : std::string();
  });
  EXPECT_THAT(text(call("elsewhere", true, 1)),
              StrEq("rpclib: server could not find function 'elsewhere' with argument count 1. "
                    "It is served elsewhere."));
  EXPECT_THAT(text(call("nothing", true)),
              StrEq("rpclib: server could not find function 'nothing' with argument count 0."));
  EXPECT_EQ(call("add", true, 1, 2).value.get().as<int>(), 3);
}

TEST(Utf8Text, ReplacesEachByteOutsideAWellFormedSequence) {
  struct text_case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string bad = "\xef\xbf\xbd";
  // Each rejected byte yields its own replacement, so the cut sequence e2 82 before z gives two,
  // not one. The literal after \x80 is split because a hex escape would otherwise take the
  // following b as another digit, and the case with a nul passes its length since a plain literal
  // would end there.
  const text_case cases[] = {
      {"ascii and multi-byte characters stay", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a" + bad + "b"},
      {"a lead byte with nothing after it", "a\xe2", "a" + bad},
      {"a sequence cut short", "\xe2\x82z", bad + bad + "z"},
      {"an overlong slash", "\xc0\xaf", bad + bad},
      {"an overlong three-byte form", "\xe0\x80\xaf", bad + bad + bad},
      {"a surrogate", "\xed\xa0\x80", bad + bad + bad},
      {"above U+10FFFF", "\xf4\x90\x80\x80", bad + bad + bad + bad},
      {"bytes that never start a character", "\xfe\xff", bad + bad},
      {"an embedded nul stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const text_case& c : cases) {
    EXPECT_EQ(internal::to_valid_utf8(c.in), c.out) << c.name;
  }
}

TEST(Utf8Text, QuotableNameIsCutOnACharacterBoundary) {
  const std::size_t max = kMaxQuotedNameBytes;
  // A name of exactly the limit is shown whole. One byte more gives the first max bytes plus the
  // dots, so the dots are not counted in the limit.
  EXPECT_EQ(quotable_name(std::string(max, 'n')), std::string(max, 'n'));
  EXPECT_EQ(quotable_name(std::string(max + 1, 'n')), std::string(max, 'n') + "...");
  // A two-byte character straddling the cut is left out whole.
  const std::string straddling = std::string(max - 1, 'n') + "\xc3\xa9";
  // The input is max + 1 bytes long, and a cut at max would fall between the two bytes of the last
  // character, so the cut moves back to max - 1.
  EXPECT_EQ(quotable_name(straddling), std::string(max - 1, 'n') + "...");
  // Replacement characters are three bytes each, so invalid bytes fill the cut sooner.
  const std::string shown = quotable_name(std::string(max, '\xff'));
  // Only whole replacement characters fit below the limit, and the dots add three bytes. With a
  // limit of 100, for example, 33 characters take 99 bytes and the result has 102.
  EXPECT_EQ(shown.size(), (max / 3) * 3 + 3);
  EXPECT_THAT(shown, EndsWith("\xef\xbf\xbd..."));
}

TEST_F(DispatcherTest, ErrorTextsQuoteAShortenedValidName) {
  bind(table_, "throw_bytes", []() -> bool {
    throw std::runtime_error("bad \xff byte");
  });
  const std::string huge(std::size_t{4} << 20, 'm');
  // The length is given explicitly: one invalid byte, the four letters and a lead byte with
  // nothing after it.
  const std::string binary("\xffname\xc3", 6);
  const std::string long_text = text(call(huge, true, 1));
  // The margin of 100 covers the fixed wording, the dots and the argument count, so the reply's
  // size does not grow with the 4 MiB name that was sent.
  EXPECT_LT(long_text.size(), kMaxQuotedNameBytes + 100);
  EXPECT_THAT(long_text, StartsWith("rpclib: server could not find function 'mmmm"));
  EXPECT_THAT(long_text, EndsWith("mmm...' with argument count 1."));
  EXPECT_THAT(text(call(binary, true)),
              StrEq("rpclib: server could not find function '\xef\xbf\xbdname\xef\xbf\xbd' "
                    "with argument count 0."));
  EXPECT_THAT(text(call("throw_bytes", true)),
              StrEq("rpclib: function 'throw_bytes' (called with 0 arg(s)) threw an exception. The "
                    "exception contained this information: bad \xef\xbf\xbd byte."));
}

TEST(DispatcherMethods, FindTellsTheBindOrderAndWhetherAMethodWaits) {
  dispatcher table;
  // A mark has to survive until its method is bound, as well as work on one already bound. A mark
  // on a name that is never bound must neither count in size() nor make find() succeed.
  table.mark_waiting("later");  // marked before it is bound
  bind(table, "first", [] {
    return true;
  });
  bind(table, "later", [] {
    return true;
  });
  bind(table, "marked_after", [] {
    return true;
  });
  table.mark_waiting("marked_after");
  table.mark_waiting("never_bound");
  EXPECT_EQ(table.size(), 3u);
  struct expected {
    const char* name;
    std::size_t index;
    bool waits;
  };
  for (const expected& method : {expected{"first", 0, false}, expected{"later", 1, true},
                                 expected{"marked_after", 2, true}}) {
    const auto info = table.find(method.name);
    ASSERT_TRUE(info) << method.name;
    EXPECT_EQ(info->index, method.index) << method.name;
    EXPECT_EQ(info->waits, method.waits) << method.name;
  }
  EXPECT_FALSE(table.find("never_bound"));
  // A prefix of a bound name is no match.
  EXPECT_FALSE(table.find("firs"));
}

TEST(DispatcherMethods, ListsEveryBoundMethodInBindOrderWithItsArgumentCount) {
  dispatcher table;
  bind(table, "zeta", [](int, const std::string&) {
    return true;
  });
  bind(table, "alpha", [] {
    return true;
  });
  // The refused binding has one parameter and the first has two, so the list below shows that
  // neither the arity nor the order was disturbed: zeta keeps 2 and mid follows alpha directly.
  EXPECT_THROW(bind(table, "zeta",
                    [](bool) {
                      return true;
                    }),
               std::logic_error);
  bind(table, "mid", [](double, double, double) {
    return 0.0;
  });
  std::vector<std::pair<std::string, std::size_t>> listed;
  for (const dispatcher::bound_method& method : table.methods()) {
    listed.emplace_back(method.name, method.arity);
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::size_t>>{
                        {"zeta", 2}, {"alpha", 0}, {"mid", 3}}));
}

}  // namespace
}  // namespace rpc
