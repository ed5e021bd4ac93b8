// The reply loop's contract at its edges, over a scripted transport: replies
// pair with the innermost wait, the nesting bound refuses before sending,
// a failure leaves the depth as it found it, and the transport outlives a
// wait whose owner lets go of it. The loop serving real connections is
// exercised by the serving, connection-thread and client tests.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

#include "platform/base/Errors.h"
#include "protocol/DataBlock.h"
#include "protocol/ReplyLoop.h"

namespace ss::protocol {
namespace {

using com::LONG;
using com::TComPtr;

// Hands out the scripted blocks (null once they run out) and records the
// action word of every block sent.
class TScriptedTransport final : public ITransport {
 public:
  // The reference count starts at zero. Release deletes the object when the count returns to zero,
  // and the destructor sets *destroyed when a flag was given. The last test uses this to see when
  // the transport goes.
  static TComPtr<TScriptedTransport> Create(std::vector<LONG> incoming, bool* destroyed = nullptr) {
    auto* transport = new TScriptedTransport();
    transport->FIncoming.assign(incoming.begin(), incoming.end());
    transport->FDestroyed = destroyed;
    return TComPtr<TScriptedTransport>(transport);
  }

  // Exposes no interfaces, because the loop only uses the ITransport methods directly.
  com::HRESULT QueryInterface(com::REFIID, void** ppvObject) override {
    *ppvObject = nullptr;
    return com::E_NOINTERFACE;
  }
  com::ULONG AddRef() override { return ++FRefs; }
  com::ULONG Release() override {
    const com::ULONG refs = --FRefs;
    if (refs == 0) delete this;
    return refs;
  }
  // There is nothing to poll. Reading is driven entirely by ReceiveBlock.
  int ReadyEvent() override { return -1; }
  bool IsConnected() override { return true; }
  void SetConnectedState(bool) override {}
  // Each call turns the next scripted action word into an empty block. A null once the script runs
  // out is what the loop treats as the connection ending.
  TComPtr<IDataBlock> ReceiveBlock(bool waitForInput, LONG) override {
    EXPECT_TRUE(waitForInput) << "a wait reads until a block comes";
    if (FIncoming.empty()) return nullptr;
    TComPtr<IDataBlock> block = TDataBlock::Create();
    block->SetActionWord(FIncoming.front());
    FIncoming.pop_front();
    return block;
  }
  // Records the order of sends, so tests can check what went out and that a refused request never
  // did.
  LONG SendBlock(IDataBlock* block) override {
    Sent.push_back(block->GetActionWord());
    return 0;
  }
  bool BlockBuffered() override { return !FIncoming.empty(); }

  std::vector<LONG> Sent;

 private:
  TScriptedTransport() = default;
  ~TScriptedTransport() {
    if (FDestroyed) *FDestroyed = true;
  }

  std::atomic<com::ULONG> FRefs{0};
  std::deque<LONG> FIncoming;
  bool* FDestroyed = nullptr;
};

// An empty block carrying only an action word, which is all the loop inspects here.
TComPtr<IDataBlock> Block(LONG actionWord) {
  TComPtr<IDataBlock> block = TDataBlock::Create();
  block->SetActionWord(actionWord);
  return block;
}

// A null block maps to -1, so "no block" compares unequal to every action word used here.
LONG ActionWordOf(const TComPtr<IDataBlock>& block) { return block ? block->GetActionWord() : -1; }

TEST(ReplyLoop, WithoutAReplyWantedItSendsAndReadsNothing) {
  auto transport = TScriptedTransport::Create({0xDB02});
  TReplyLoop loop([](IDataBlock&) { ADD_FAILURE() << "nothing is served"; });
  // With false for a wanted reply, Deliver sends and returns null without reading, so the scripted
  // 0xDB02 stays queued.
  EXPECT_FALSE(loop.Deliver(*transport, Block(0xDA05).Get(), false));
  EXPECT_EQ(transport->Sent, std::vector<LONG>{0xDA05});
  EXPECT_EQ(ActionWordOf(transport->ReceiveBlock(true, 0)), 0xDB02) << "the block is still there";
}

TEST(ReplyLoop, RequestsArrivingFirstAreServedAndEachReplyAnswersTheInnermostWait) {
  // The peer asks two things of us before answering; answering the first,
  // we ask something of it, which it answers first.
  auto transport = TScriptedTransport::Create({0xDA03, 0xDB04, 0xDA02, 0xDB10});
  std::vector<LONG> served;
  std::vector<int> depths;
  TReplyLoop* self = nullptr;
  TReplyLoop loop([&](IDataBlock& request) {
    served.push_back(request.GetActionWord());
    depths.push_back(self->Depth());
    if (request.GetActionWord() == 0xDA03) {
      EXPECT_EQ(ActionWordOf(self->Deliver(*transport, Block(0xDA04).Get(), true)), 0xDB04);
    }
  });
  self = &loop;
  // The trace runs as follows. 0xDA10 is sent, and 0xDA03 arrives and is served. The handler sends
  // 0xDA04, and its nested wait takes 0xDB04. Back in the outer wait, 0xDA02 is served, and 0xDB10
  // answers it. Both serves run inside the outer wait, which is why both depths are 1.
  EXPECT_EQ(ActionWordOf(loop.Deliver(*transport, Block(0xDA10).Get(), true)), 0xDB10);
  EXPECT_EQ(served, (std::vector<LONG>{0xDA03, 0xDA02}));
  EXPECT_EQ(depths, (std::vector<int>{1, 1}));
  EXPECT_EQ(transport->Sent, (std::vector<LONG>{0xDA10, 0xDA04}));
  EXPECT_EQ(loop.Depth(), 0);
}

TEST(ReplyLoop, AConnectionEndingDuringTheWaitGivesNoReply) {
  auto transport = TScriptedTransport::Create({0xDA02});
  int served = 0;
  TReplyLoop loop([&](IDataBlock&) { ++served; });
  // 0xDA02 is served, then the next receive returns null, so the wait ends without a reply.
  EXPECT_FALSE(loop.Deliver(*transport, Block(0xDA02).Get(), true));
  EXPECT_EQ(served, 1);
  EXPECT_EQ(loop.Depth(), 0);
}

TEST(ReplyLoop, WaitsPastTheBoundAreRefusedBeforeSendingAndTheDepthUnwinds) {
  // A peer that answers every request with a request whose serving asks again.
  for (const int ownLevels : {0, 1}) {
    SCOPED_TRACE(ownLevels);
    // One more request than the bound, so the nesting always reaches the refusal before the script
    // runs dry.
    auto transport = TScriptedTransport::Create(std::vector<LONG>(TReplyLoop::kMaxNesting + 1, 0xDA02));
    TReplyLoop* self = nullptr;
    // Each serve opens another wait, so the depth climbs by one per incoming request until
    // CheckNesting refuses.
    TReplyLoop loop([&](IDataBlock&) { self->Deliver(*transport, Block(0xDA02).Get(), true); });
    self = &loop;
    try {
      std::optional<TReplyLoop::TLevel> level;
      if (ownLevels) level.emplace(loop);
      loop.Deliver(*transport, Block(0xDA02).Get(), true);
      ADD_FAILURE() << "no refusal";
    } catch (const EError& e) {
      EXPECT_STREQ(e.what(), kTooManyNestedCalls);
    }
    EXPECT_EQ(transport->Sent.size(), static_cast<std::size_t>(TReplyLoop::kMaxNesting - ownLevels))
        << "a wait of the owner's own counts as a level; the refused request is not sent";
    EXPECT_EQ(loop.Depth(), 0);
    // Once everything has unwound, a new wait passes the nesting check again.
    EXPECT_NO_THROW(loop.CheckNesting(true));
    EXPECT_FALSE(loop.Deliver(*transport, Block(0xDA05).Get(), false)) << "the loop goes on";
  }
}

TEST(ReplyLoop, AFailedServeEndsTheWaitWithItsError) {
  auto transport = TScriptedTransport::Create({0xDA02, 0xDB02});
  // The serve throws mid-wait. Deliver must pass the error on and restore the depth, leaving the
  // following 0xDB02 unread.
  TReplyLoop loop([](IDataBlock&) { throw ESocketConnectionError("gone"); });
  EXPECT_THROW(loop.Deliver(*transport, Block(0xDA02).Get(), true), ESocketConnectionError);
  EXPECT_EQ(loop.Depth(), 0);
  EXPECT_EQ(ActionWordOf(transport->ReceiveBlock(true, 0)), 0xDB02) << "nothing read past the failure";
}

TEST(ReplyLoop, TheTransportOutlivesAWaitWhoseOwnerLetsGoOfIt) {
  bool destroyed = false;
  TComPtr<TScriptedTransport> owner = TScriptedTransport::Create({0xDA02, 0xDB02}, &destroyed);
  TReplyLoop loop([&](IDataBlock&) {
    // This drops the test's only pointer while the wait still uses the transport through a plain
    // reference. The test expects the loop itself to hold a count until the wait ends.
    owner = nullptr;
    EXPECT_FALSE(destroyed) << "kept while the wait goes on";
  });
  ITransport& transport = *owner;
  EXPECT_EQ(ActionWordOf(loop.Deliver(transport, Block(0xDA02).Get(), true)), 0xDB02);
  EXPECT_TRUE(destroyed) << "freed once the wait has let go of it";
}

TEST(ReplyLoop, AReceiveFunctionReadsInsteadOfTheTransport) {
  auto transport = TScriptedTransport::Create({});
  std::deque<LONG> incoming{0xDA03, 0xDB02};
  int served = 0;
  TReplyLoop loop([&](IDataBlock&) { ++served; },
                  [&](ITransport& from) {
                    EXPECT_EQ(&from, transport.Get());
                    if (incoming.empty()) throw ESocketConnectionError("No reply");
                    TComPtr<IDataBlock> block = Block(incoming.front());
                    incoming.pop_front();
                    return block;
                  });
  EXPECT_EQ(ActionWordOf(loop.Deliver(*transport, Block(0xDA02).Get(), true)), 0xDB02);
  EXPECT_EQ(served, 1);
  // The second wait has nothing to read. The receive function throws, and the depth is still
  // restored.
  EXPECT_THROW(loop.Deliver(*transport, Block(0xDA02).Get(), true), ESocketConnectionError);
  EXPECT_EQ(loop.Depth(), 0);
}

}  // namespace
}  // namespace ss::protocol
