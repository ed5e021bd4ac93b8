// The socket transport over real loopback connections: receiving whole
// frames however the bytes arrive, refusing malformed ones, buffers that
// follow the bytes, sending large frames, and the connected state.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/base/Errors.h"
#include "platform/net/ListenSocket.h"
#include "platform/net/WinSocket.h"
#include "protocol/SocketTransport.h"
#include "protocol/WireFormat.h"
#include "support/Bytes.h"
#include "support/Frames.h"
#include "support/RefusingPort.h"
#include "support/ThreadState.h"
#include "support/WaitUntil.h"

namespace ss::protocol::test {
namespace {

using namespace ss::testing;

using namespace std::chrono_literals;

// A connected pair: the server end driven through a transport, the peer end
// a raw socket the test writes to and reads from.
class TTransportPair {
 public:
  // Port 0 lets the system pick a free port. The connection is queued before Accept, so Accept
  // returns at once. The transport gets a raw pointer to the server socket. FTransport is declared
  // after FServerSocket, so it is destroyed first.
  TTransportPair() {
    net::TListenSocket listener;
    listener.Open(0);
    FPeer.Connect("127.0.0.1", listener.LocalPort());
    FServerSocket = std::make_unique<net::TWinSocket>(listener.Accept());
    FTransport = TSocketTransport::Create();
    FTransport->SetSocket(FServerSocket.get());
  }

  // A short send fails the test. As an ASSERT in a helper, it returns only from this helper.
  void PeerSends(const TBytes& bytes) {
    ASSERT_EQ(FPeer.SendBuf(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  }
  // Sends bytes in pieces of `piece` bytes, each once the transport has
  // taken in the one before, so that they arrive as separate segments while
  // the transport is reading. Stops when the transport stops reading and the
  // test closes the peer.
  std::thread PeerTrickles(TBytes bytes, std::size_t piece) {
    // The thread captures this, so the pair must outlive it. Each test joins the thread before the
    // pair goes.
    return std::thread([this, bytes = std::move(bytes), piece] {
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto n = static_cast<int>(std::min(piece, bytes.size() - at));
        if (FPeer.SendBuf(bytes.data() + at, n) != n) return;
        // Waits until the server's queue is empty, so each piece arrives only after the transport
        // has consumed the previous one. A peer that has closed also ends the wait, and a 10 s
        // timeout quietly ends the thread.
        if (!ss::testing::WaitUntil([&] { return ServerTookEverything() || !FPeer.Connected(); }, 10s)) return;
      }
    });
  }
  // Whether the server end holds no unread input.
  bool ServerTookEverything() const { return QueuedBytes(FIONREAD) == 0; }
  // What waits in the server end's receive (FIONREAD) or send (SIOCOUTQ)
  // queue; -1 when the socket cannot say.
  int QueuedBytes(unsigned long request) const {
    int count = 0;
    // ioctl returns 0 on success. On failure the helper reports -1 instead of a count.
    return ::ioctl(FServerSocket->Handle(), request, &count) == 0 ? count : -1;
  }
  com::TComPtr<IDataBlock> Receive() { return FTransport->ReceiveBlock(true, 0); }
  // The message of the error ReceiveBlock raises, with its class checked.
  template <class E>
  std::string ReceiveFails() {
    // Returning the message, or a marker string, lets a wrong class or a missing error show up in
    // one string comparison.
    try {
      Receive();
    } catch (const E& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("wrong error class: ") + e.what();
    }
    return "no error";
  }
  TBytes PeerReceives(std::size_t count) {
    TBytes bytes(count);
    std::size_t got = 0;
    // Gathers up to count bytes. It stops early when a wait times out, the peer sees the close (n
    // is 0), or a read fails, and shrinks the result to what arrived.
    while (got < count && FPeer.WaitForData(10'000'000)) {
      const int n = FPeer.ReceiveBuf(bytes.data() + got, static_cast<int>(count - got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  net::TWinSocket FPeer;
  std::unique_ptr<net::TWinSocket> FServerSocket;
  com::TComPtr<TSocketTransport> FTransport;
};

class SocketTransportTest : public ::testing::Test, protected TTransportPair {};

TBytes PatternPayload(std::size_t size) {
  TBytes bytes(size);
  // Each byte mixes the index with a slowly growing term. For i = 300: 2100 + 1 = 2101, whose low
  // byte is 53. A piece delivered out of place would therefore not match.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

constexpr std::int64_t kNoStallLimitForTest = TSocketTransport::kNoStallLimit;

// Eight bytes: the action word, then the declared payload length, each written by WriteLong. The
// payload can then be sent separately or declared falsely.
TBytes Header(com::LONG actionWord, com::LONG payloadSize) {
  TBytes header(8);
  WriteLong(header.data(), actionWord);
  WriteLong(header.data() + 4, payloadSize);
  return header;
}

TEST_F(SocketTransportTest, ReceiveWithoutInputReturnsNothingAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  // Passing false means do not wait. With nothing sent, the receive must return null rather than
  // block, so a 1 s bound is ample.
  EXPECT_FALSE(FTransport->ReceiveBlock(false, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(SocketTransportTest, ReceivesAWholeFrame) {
  const TBytes frame = Frame(0xDA02, {I4(5), Text(u"abc")});
  PeerSends(frame);
  auto block = Receive();
  ASSERT_TRUE(block);
  // FrameOf rebuilds the frame from the block, so the comparison covers the header as well as the
  // payload.
  EXPECT_EQ(ToHex(FrameOf(*block)), ToHex(frame));
}

TEST_F(SocketTransportTest, EmptyPayloadGivesAnEmptyBlock) {
  // The length field is zero, so the frame ends with its header.
  PeerSends(Hex("12 DA 00 00 00 00 00 00"));
  auto block = Receive();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->PayloadSize(), 0);
  EXPECT_EQ(block->GetActionWord(), 0xDA12);
}

TEST_F(SocketTransportTest, PayloadSplitOverManySegmentsIsReassembled) {
  const TBytes payload = PatternPayload(3000);
  // 3008 bytes in 97-byte pieces make 32 sends: 31 full ones and a last single byte.
  std::thread peer = PeerTrickles(Header(0xDA02, 3000) + payload, 97);
  auto block = Receive();
  peer.join();
  ASSERT_TRUE(block);
  EXPECT_EQ(PayloadOf(*block), payload);
}

TEST_F(SocketTransportTest, HeaderSplitAcrossSegmentsIsReadWhole) {
  // Any segmenting of the header is the peer's TCP stack's business.
  std::thread peer = PeerTrickles(Frame(0xDA03, {I4(1)}), 1);
  auto block = Receive();
  peer.join();
  ASSERT_TRUE(block);
  EXPECT_EQ(ToHex(PayloadOf(*block)), "03 00 00 00 01 00 00 00");
}

TEST_F(SocketTransportTest, NonBlockingSocketWaitsForTheRestOfAFrame) {
  FTransport->ReadyEvent();  // non-blocking from here on
  const TBytes payload = PatternPayload(200'000);
  // 200,008 bytes in 16 KiB pieces make 13 sends: 12 of 16,384 and a last one of 3,400.
  std::thread peer = PeerTrickles(Header(0xDA02, 200'000) + payload, 16'384);
  auto block = Receive();
  peer.join();
  ASSERT_TRUE(block);
  EXPECT_EQ(PayloadOf(*block), payload);
}

TEST(SocketTransportPeer, ClosingInTheMiddleOfAFrameFailsTheRead) {
  struct TCase {
    const char* Name;
    TBytes Sent;
  };
  const TCase cases[] = {
      {"two bytes of the action word", Hex("02 DA")},
      {"action word only", Hex("02 DA 00 00")},
      {"half the payload", Header(0xDA02, 8) + Hex("03 00 00 00")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs a fresh pair, because the peer's end is closed.
    TTransportPair pair;
    pair.PeerSends(c.Sent);
    // The close comes before the frame is whole, so the read meets end of stream mid-frame.
    pair.FPeer.Close();
    EXPECT_EQ(pair.ReceiveFails<ESocketConnectionError>(), "Error reading from socket");
  }
}

TEST_F(SocketTransportTest, WrongMarkerIsAnInvalidDataPacket) {
  PeerSends(Hex("02 00 00 00 00 00 00 00"));
  EXPECT_EQ(ReceiveFails<EError>(), "Invalid data packet");
}

TEST_F(SocketTransportTest, NegativePayloadLengthIsRefused) {
  PeerSends(Header(0xDA02, -1) + Hex("03 00 00 00"));
  EXPECT_EQ(ReceiveFails<ESocketConnectionError>(), "Invalid data packet");
}

TEST_F(SocketTransportTest, LengthNoFrameCanHoldIsOutOfMemory) {
  // The declared length is the largest positive LONG. The expected failure is the stream's growth
  // refusal, not a malformed-packet error.
  PeerSends(Header(0xDA02, 0x7FFFFFFF));
  EXPECT_EQ(ReceiveFails<EError>(), "Out of memory while expanding memory stream");
}

// The largest size the receive buffer's allocator was asked for.
std::atomic<std::size_t> GLargestRequest{0};
// SIZE_MAX means no size is refused. Tests lower it to simulate memory running out.
std::atomic<std::size_t> GRefuseAbove{SIZE_MAX};

void* WatchingReallocate(void* memory, std::size_t size) {
  std::size_t seen = GLargestRequest.load();
  // compare_exchange_weak reloads seen when it fails. The loop ends once size is stored or is no
  // longer the largest.
  while (size > seen && !GLargestRequest.compare_exchange_weak(seen, size)) {
  }
  if (size > GRefuseAbove.load()) return nullptr;
  return std::realloc(memory, size);
}

TEST_F(SocketTransportTest, BufferFollowsTheBytesThatArriveNotTheDeclaredLength) {
  // The globals are shared by several tests, so each test resets them before installing the
  // allocator.
  GLargestRequest = 0;
  GRefuseAbove = SIZE_MAX;
  FTransport->SetBlockReallocate(WatchingReallocate);
  // Declares a billion bytes but sends only 100,000, then closes.
  PeerSends(Header(0xDA02, 1'000'000'000) + PatternPayload(100'000));
  FPeer.Close();
  EXPECT_EQ(ReceiveFails<ESocketConnectionError>(), "Error reading from socket");
  // 100,000 bytes arrived: two 64 KiB steps, with the stream's growth margin.
  EXPECT_LE(GLargestRequest.load(), std::size_t{300'000});
  // The buffer must still have grown to hold the bytes that did arrive.
  EXPECT_GE(GLargestRequest.load(), std::size_t{100'000});
}

TEST_F(SocketTransportTest, GrowthTheMemoryRefusesIsOutOfMemory) {
  GLargestRequest = 0;
  // With 400,000 bytes arriving in 64 KiB pieces, growth past 150,000 is refused partway through
  // the payload.
  GRefuseAbove = 150'000;
  FTransport->SetBlockReallocate(WatchingReallocate);
  std::thread peer = PeerTrickles(Header(0xDA02, 400'000) + PatternPayload(400'000), 65'536);
  EXPECT_EQ(ReceiveFails<EError>(), "Out of memory while expanding memory stream");
  // Closing the peer ends the trickle thread's wait, so the join cannot hang. The cap is then
  // lifted for later tests.
  FPeer.Close();
  peer.join();
  GRefuseAbove = SIZE_MAX;
}

TEST_F(SocketTransportTest, StallInTheMiddleOfAFrameEndsAtTheLimit) {
  FTransport->ReadyEvent();
  // The limit is given in microseconds: 50,000 appears as 50 ms in the message.
  FTransport->SetStallLimit(50'000);
  // Only four header bytes arrive, so the transport stalls inside a frame.
  PeerSends(Hex("02 DA 00 00"));
  EXPECT_EQ(ReceiveFails<ESocketConnectionError>(),
            "Error reading from socket: the peer sent nothing for 50 ms in the middle of a frame");
}

// ---- The first frame of a peer not yet trusted ---------------------------------------

TEST_F(SocketTransportTest, AFirstFrameDeclaringMoreThanItsLimitIsRefusedFromItsHeader) {
  GLargestRequest = 0;
  GRefuseAbove = SIZE_MAX;
  FTransport->SetBlockReallocate(WatchingReallocate);
  // Limits the first frame's payload to 4096 bytes, and passes kNoStallLimit for the second
  // argument.
  FTransport->SetFirstFrameLimits(4096, kNoStallLimitForTest);
  PeerSends(Header(0xDA04, 1 << 30) + PatternPayload(1000));
  EXPECT_EQ(ReceiveFails<ESocketConnectionError>(),
            "Invalid data packet: the frame declares 1073741824 bytes, more than the 4096 accepted here");
  EXPECT_EQ(GLargestRequest.load(), 0u) << "nothing reserved for the declared payload";
  // Refusing the first frame also ends the connection, and ReceiveCutOff records why.
  EXPECT_FALSE(FTransport->IsConnected());
  EXPECT_NE(FTransport->ReceiveCutOff().find("its first frame was refused"), std::string::npos);
}

TEST_F(SocketTransportTest, TheFirstFrameLimitsGoOnceOneFrameHasArrived) {
  // The limits are 16 bytes of payload and 2,000,000 µs. The first frame carries an 8-byte
  // payload, so it passes.
  FTransport->SetFirstFrameLimits(16, 2'000'000);
  PeerSends(Frame(0xDA03, {I4(1)}));
  ASSERT_TRUE(Receive());
  // -1 shows the first-frame deadline no longer applies once a frame arrived, so the 100,000-byte
  // frame that follows is accepted.
  EXPECT_EQ(FTransport->FirstFrameMicrosLeft(), -1);
  const TBytes payload = PatternPayload(100'000);
  PeerSends(Header(0xDA02, 100'000) + payload);
  auto block = Receive();
  ASSERT_TRUE(block);
  EXPECT_EQ(PayloadOf(*block), payload);
  EXPECT_TRUE(FTransport->ReceiveCutOff().empty());
}

TEST(SocketTransportFirstFrame, AFirstFrameNotWholeByItsDeadlineEndsTheConnection) {
  // The deadline holds whether nothing came, a header came, or part of the
  // payload, and however long the stall limit, in waiting and polling reads.
  struct TCase {
    const char* Name;
    TBytes Sent;
    bool Wait;
  };
  const TCase cases[] = {
      {"nothing, waiting", {}, true},
      {"nothing, polling", {}, false},
      {"two bytes of the header", Hex("04 DA"), false},
      {"half the payload", Header(0xDA04, 8) + Hex("03 00 00 00"), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTransportPair pair;
    pair.FTransport->ReadyEvent();
    // A 10 s stall limit cannot fire within the 60,000 µs deadline, so only the deadline can end
    // these reads.
    pair.FTransport->SetStallLimit(10'000'000);
    pair.FTransport->SetFirstFrameLimits(TFrameAssembler::kNoPayloadLimit, 60'000);
    if (!c.Sent.empty()) pair.PeerSends(c.Sent);
    std::string failure = "no error";
    const auto start = std::chrono::steady_clock::now();
    // Keeps receiving for up to 10 s. Polling cases sleep between tries, while waiting cases block
    // until the deadline raises.
    while (failure == "no error" && std::chrono::steady_clock::now() - start < 10s) {
      try {
        // Any block arriving means the deadline failed to cut in, so it is recorded as the
        // failure.
        if (pair.FTransport->ReceiveBlock(c.Wait, 0)) failure = "a block";
        if (!c.Wait) std::this_thread::sleep_for(5ms);
      } catch (const ESocketConnectionError& e) {
        failure = e.what();
      }
    }
    EXPECT_EQ(failure, "Error reading from socket: the first frame was not whole within 60 ms");
    EXPECT_FALSE(pair.FTransport->IsConnected());
    // Zero, rather than the -1 seen when the limits lift, marks a deadline that ran out.
    EXPECT_EQ(pair.FTransport->FirstFrameMicrosLeft(), 0);
  }
}

// ---- Several frames in one read ----------------------------------------------------

TEST_F(SocketTransportTest, FramesSentTogetherAreTakenInOneReadAndServedInOrder) {
  FTransport->ReadyEvent();
  const TBytes first = Frame(0xDA02, {I4(1)});
  const TBytes second = Frame(0xDA03, {Text(u"two")});
  const TBytes third = Hex("12 DA 00 00 00 00 00 00");
  PeerSends(first + second + third);
  // Waits until all the bytes are queued at the socket, so the first receive can take them in a
  // single read.
  ASSERT_TRUE(ss::testing::WaitUntil([&] { return QueuedBytes(FIONREAD) > 0; }, 10s));
  // BlockBuffered counts only frames already read into the transport, not bytes still waiting in
  // the socket.
  EXPECT_FALSE(FTransport->BlockBuffered()) << "nothing read yet";

  auto block = FTransport->ReceiveBlock(false, 0);
  ASSERT_TRUE(block);
  EXPECT_EQ(ToHex(FrameOf(*block)), ToHex(first));
  // The socket queue is empty after the first block, so the second and third frames are served
  // from the transport's own buffer.
  EXPECT_TRUE(ServerTookEverything()) << "one read took all three frames";
  for (const TBytes* expected : {&second, &third}) {
    EXPECT_TRUE(FTransport->BlockBuffered());
    block = FTransport->ReceiveBlock(false, 0);
    ASSERT_TRUE(block);
    EXPECT_EQ(ToHex(FrameOf(*block)), ToHex(*expected));
  }
  EXPECT_FALSE(FTransport->BlockBuffered());
  // With nothing buffered and a quiet socket, a non-blocking receive returns null.
  EXPECT_FALSE(FTransport->ReceiveBlock(false, 0)) << "nothing more waits";
}

TEST_F(SocketTransportTest, AFrameCutShortByTheReadIsCompletedByTheNext) {
  FTransport->ReadyEvent();
  const TBytes first = Frame(0xDA02, {I4(1)});
  const TBytes second = Frame(0xDA02, {I4(2), Text(u"more")});
  // Sends the first frame plus 11 bytes of the second: its 8-byte header and 3 bytes of payload.
  PeerSends(first + TBytes(second.begin(), second.begin() + 11));
  // Waits for exactly these bytes, so the read below cannot pick up any of the rest.
  ASSERT_TRUE(ss::testing::WaitUntil([&] { return QueuedBytes(FIONREAD) == static_cast<int>(first.size() + 11); }, 10s));
  auto block = FTransport->ReceiveBlock(false, 0);
  ASSERT_TRUE(block);
  EXPECT_EQ(ToHex(FrameOf(*block)), ToHex(first));
  EXPECT_FALSE(FTransport->BlockBuffered()) << "only part of the second frame is there";
  PeerSends(TBytes(second.begin() + 11, second.end()));
  block = Receive();
  ASSERT_TRUE(block);
  EXPECT_EQ(ToHex(FrameOf(*block)), ToHex(second));
}

TEST_F(SocketTransportTest, WaitForInputCountsAFrameAlreadyRead) {
  FTransport->ReadyEvent();
  PeerSends(Frame(0xDB02, {I4(1)}) + Frame(0xDB02, {I4(2)}));
  // Data from the peer makes the wait succeed. The first Receive then reads both frames from the
  // socket.
  ASSERT_TRUE(FTransport->WaitForInput(10'000'000));
  ASSERT_TRUE(Receive());
  ASSERT_TRUE(ServerTookEverything());
  EXPECT_TRUE(FTransport->WaitForInput(0)) << "the socket is quiet, but a frame waits in the buffer";
  ASSERT_TRUE(Receive());
  // Both frames have been taken and the socket is quiet, so the wait times out and returns false.
  EXPECT_FALSE(FTransport->WaitForInput(1000));
}

// ---- A failure ends the connection ---------------------------------------------------

TEST(SocketTransportOutOfStep, AFailedReceiveClosesTheConnection) {
  struct TCase {
    const char* Name;
    TBytes Sent;
    std::string Error;
  };
  const TCase cases[] = {
      {"wrong marker", Hex("02 00 00 00 00 00 00 00 02 DA 00 00 00 00 00 00"), "Invalid data packet"},
      {"negative length", Header(0xDA02, -1) + Hex("03 00 00 00"), "Invalid data packet"},
      {"stall in the header", Hex("02 DA 00"),
       "Error reading from socket: the peer sent nothing for 50 ms in the middle of a frame"},
      {"stall in the payload", Header(0xDA02, 8) + Hex("03 00 00"),
       "Error reading from socket: the peer sent nothing for 50 ms in the middle of a frame"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTransportPair pair;
    pair.FTransport->ReadyEvent();
    // A 50,000 µs stall limit makes the two stall cases fail after 50 ms.
    pair.FTransport->SetStallLimit(50'000);
    pair.PeerSends(c.Sent);
    EXPECT_EQ(pair.ReceiveFails<EError>(), c.Error);
    EXPECT_FALSE(pair.FTransport->IsConnected());
    // The peer reads end of stream, which shows the failure closed the socket rather than only
    // marking it.
    EXPECT_TRUE(pair.PeerReceives(1).empty()) << "the peer sees the connection end";
    // Later receives fail with the plain read error instead of resuming mid-stream.
    EXPECT_EQ(pair.ReceiveFails<ESocketConnectionError>(), "Error reading from socket") << "nothing more is read";
  }
}

TEST_F(SocketTransportTest, ASendThatStopsPartWayClosesTheConnection) {
  FTransport->ReadyEvent();
  FTransport->SetStallLimit(50'000);
  // Small send and receive buffers, with a peer that never reads, leave most of the 4 MiB frame
  // unsendable.
  int small = 4096;
  ::setsockopt(FServerSocket->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(FPeer.Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const TBytes payload = PatternPayload(4 * 1024 * 1024);
  auto block = TDataBlock::Create();
  block->WriteBytes(payload.data(), static_cast<com::LONG>(payload.size()));
  block->SetActionWord(0xDB02);
  // The peer reads nothing: the send stalls with part of the frame written.
  try {
    FTransport->SendBlock(block.Get());
    ADD_FAILURE() << "the whole frame went out";
  } catch (const ESocketConnectionError& e) {
    EXPECT_STREQ(e.what(), "Error writing to socket: the peer took nothing for 50 ms");
  }
  EXPECT_FALSE(FTransport->IsConnected());
  // Whatever follows is dropped: the peer gets a prefix of the frame and then
  // the end of the connection, never the start of another frame.
  auto next = TDataBlock::Create();
  next->SetActionWord(0xDB01);
  // The connection is closed, so this block must go nowhere, as the prefix check below confirms.
  FTransport->SendBlock(next.Get());
  // Asks for the whole frame, but expects fewer bytes because the send stopped part way.
  const TBytes received = PeerReceives(8 + payload.size());
  ASSERT_GE(received.size(), 8u);
  EXPECT_LT(received.size(), 8 + payload.size());
  // The bytes start with the stalled frame's header and continue with its payload in order, with
  // nothing from the 0xDB01 block.
  EXPECT_EQ(ReadLong(received.data()), 0xDB02);
  EXPECT_TRUE(std::equal(received.begin() + 8, received.end(), payload.begin()));
}

TEST_F(SocketTransportTest, SendWritesTheWholeFrameWithTheLengthStamped) {
  auto block = TDataBlock::Create();
  const TBytes payload = Hex("03 00 00 00 2A 00 00 00");
  block->WriteBytes(payload.data(), static_cast<com::LONG>(payload.size()));
  block->SetActionWord(0xDB02);
  EXPECT_EQ(FTransport->SendBlock(block.Get()), 0);
  // SendBlock writes the payload length, 8, into bytes 4 to 7 of the header.
  EXPECT_EQ(ToHex(PeerReceives(16)), "02 DB 00 00 08 00 00 00 03 00 00 00 2A 00 00 00");
}

TEST_F(SocketTransportTest, LargeFrameToASlowReaderGoesOutWhole) {
  FTransport->ReadyEvent();  // non-blocking: sends meet a full socket
  const TBytes payload = PatternPayload(8 * 1024 * 1024);
  auto block = TDataBlock::Create();
  block->WriteBytes(payload.data(), static_cast<com::LONG>(payload.size()));
  block->SetActionWord(0xDB02);
  TBytes received;
  // The kernel id of the thread that will run SendBlock, so the reader can see when that thread
  // sleeps waiting for room.
  const pid_t sender = ss::testing::KernelThreadId();
  // The reader starts only once bytes sit in the send queue and the sender is asleep. This proves
  // the send met a full socket and resumed as room appeared.
  std::thread reader([&] {
    // Reads only once the sender waits for room: bytes stand in its queue.
    EXPECT_TRUE(ss::testing::WaitUntil(
        [&] { return QueuedBytes(SIOCOUTQ) > 0 && ss::testing::ThreadIsAsleep(sender); }, 10s))
        << "the send never met a full socket";
    received = PeerReceives(8 + payload.size());
  });
  FTransport->SendBlock(block.Get());
  reader.join();
  ASSERT_EQ(received.size(), 8 + payload.size());
  // The stamped length must equal the 8 MiB payload, and every payload byte must follow in order.
  EXPECT_EQ(ReadLong(received.data() + 4), static_cast<com::LONG>(payload.size()));
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), received.begin() + 8));
}

TEST_F(SocketTransportTest, SendAfterTheCloseDropsTheFrameSilently) {
  // Marks the transport disconnected. A later send returns 0 and drops the frame instead of
  // raising.
  FTransport->SetConnectedState(false);
  auto block = TDataBlock::Create();
  block->SetActionWord(0xDB01);
  EXPECT_EQ(FTransport->SendBlock(block.Get()), 0);
}

TEST_F(SocketTransportTest, ReadyEventIsReadableWhenDataOrACloseArrives) {
  pollfd ready{FTransport->ReadyEvent(), POLLIN | POLLRDHUP, 0};
  // A zero timeout with nothing sent must find nothing ready.
  EXPECT_EQ(::poll(&ready, 1, 0), 0);
  PeerSends(Hex("05"));
  EXPECT_EQ(::poll(&ready, 1, 5000), 1);
  std::uint8_t byte;
  // Consuming the byte clears its readiness, so the next poll can only succeed because of the
  // close.
  FServerSocket->ReceiveBuf(&byte, 1);
  FPeer.Close();
  EXPECT_EQ(::poll(&ready, 1, 5000), 1);
}

TEST_F(SocketTransportTest, ClosingTwiceDoesNothingTheSecondTime) {
  EXPECT_TRUE(FTransport->IsConnected());
  FTransport->SetConnectedState(false);
  EXPECT_FALSE(FTransport->IsConnected());
  FTransport->SetConnectedState(false);
  EXPECT_FALSE(FTransport->IsConnected());
  EXPECT_FALSE(FServerSocket->Connected()) << "the server's socket is closed, not freed";
}

TEST(SocketTransportClient, ConnectsByAddressOrHostName) {
  net::TListenSocket listener;
  listener.Open(0);
  // Runs once with a host name and once with a numeric address, each connecting to the same
  // listener.
  for (const bool byHost : {false, true}) {
    auto transport = TSocketTransport::Create();
    if (byHost) transport->SetHost("localhost");
    else transport->SetAddress("127.0.0.1");
    transport->SetPort(listener.LocalPort());
    // Setting the connected state to true makes the transport connect as a client.
    transport->SetConnectedState(true);
    EXPECT_TRUE(transport->IsConnected());
    net::TWinSocket accepted(listener.Accept());
    auto block = TDataBlock::Create();
    block->SetActionWord(0xDA12);
    transport->SendBlock(block.Get());
    std::uint8_t frame[8];
    // An empty block goes out as its 8-byte header alone.
    ASSERT_EQ(accepted.ReceiveBuf(frame, 8), 8);
    EXPECT_EQ(ReadLong(frame), 0xDA12);
    transport->SetConnectedState(false);
    EXPECT_FALSE(transport->IsConnected());
  }
}

TEST(SocketTransportClient, ConnectingWithoutAnAddressIsRefused) {
  auto transport = TSocketTransport::Create();
  // A port is set but neither address nor host, so connecting must fail.
  transport->SetPort(1);
  try {
    transport->SetConnectedState(true);
    ADD_FAILURE() << "connected without an address";
  } catch (const ESocketConnectionError& e) {
    EXPECT_STREQ(e.what(), "No address specified");
  }
}

TEST(SocketTransportClient, RefusedConnectionRaisesTheSocketError) {
  const ss::testing::TRefusingPort port;
  auto transport = TSocketTransport::Create();
  transport->SetAddress("127.0.0.1");
  transport->SetPort(port.Port());
  try {
    transport->SetConnectedState(true);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const EError& e) {
    // Only part of the message is checked: the error number and the API name that the socket error
    // includes.
    EXPECT_NE(std::string(e.what()).find("(10061), on API 'connect'"), std::string::npos) << e.what();
  }
}

// Loading reports success both times, and unloading clears the loaded flag.
TEST(WinSock2Events, LoadingAlwaysSucceeds) {
  EXPECT_TRUE(LoadWinSock2Events());
  EXPECT_TRUE(WinSock2EventsLoaded());
  EXPECT_TRUE(LoadWinSock2Events());
  UnloadWinSock2Events();
  EXPECT_FALSE(WinSock2EventsLoaded());
}

}  // namespace
}  // namespace ss::protocol::test
