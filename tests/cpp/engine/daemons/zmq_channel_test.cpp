#include "engine/daemons/zmq_channel.hpp"

#include <gtest/gtest.h>
#include <zmq.h>

#include <string>

#include "common/errors.hpp"

namespace pellar::engine::daemons {
namespace {

// A raw libzmq peer socket playing the extension.
struct Peer {
  Peer(ZmqContext& context, int type) : socket(zmq_socket(context.handle(), type)) {
    int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
  }
  ~Peer() { zmq_close(socket); }
  std::string receive(int timeout_ms = 5000) {
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout_ms, sizeof(timeout_ms));
    char buffer[256];
    int n = zmq_recv(socket, buffer, sizeof(buffer), 0);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
  }
  void* socket;
};

TEST(ZmqChannel, PublishSocketSeesTheSubscriptionThenPublishes) {
  ZmqContext context;
  PublishSocket bound(context, loopback_endpoint(47291));
  {
    Peer subscriber(context, ZMQ_SUB);
    zmq_setsockopt(subscriber.socket, ZMQ_SUBSCRIBE, "", 0);
    ASSERT_EQ(zmq_connect(subscriber.socket, "tcp://127.0.0.1:47291"), 0);
    EXPECT_TRUE(bound.receive_one(5000));
    bound.send("{\"type\": \"pong\", \"result\": null}");
    EXPECT_EQ(subscriber.receive(), "{\"type\": \"pong\", \"result\": null}");
  }
  bound.close();
}

TEST(ZmqChannel, RequestSocketReceivesWholeMessagesInOrder) {
  ZmqContext context;
  Peer sender(context, ZMQ_PUB);
  ASSERT_EQ(zmq_bind(sender.socket, "tcp://127.0.0.1:47292"), 0);
  RequestSocket request(context, loopback_endpoint(47292));
  EXPECT_FALSE(request.poll(10));
  // A slow joiner: resend until the subscription has arrived.
  bool got = false;
  for (int i = 0; i < 50 && !got; ++i) {
    zmq_send(sender.socket, "first", 5, 0);
    got = request.poll(100);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(request.receive(), "first");
  while (request.poll(50)) request.receive();
  zmq_send(sender.socket, "a", 1, ZMQ_SNDMORE);
  zmq_send(sender.socket, "b", 1, 0);
  zmq_send(sender.socket, "second", 6, 0);
  ASSERT_TRUE(request.poll(2000));
  EXPECT_EQ(request.receive(), "ab");
  EXPECT_EQ(request.receive(), "second");
  request.close();
}

// A message over the limit is refused from its length and counted once; the socket joins
// the sender again by itself and hears what comes next, in order.
TEST(ZmqChannel, RequestSocketRefusesAnOversizeMessageAndJoinsAgain) {
  ZmqContext context;
  Peer sender(context, ZMQ_PUB);
  ASSERT_EQ(zmq_bind(sender.socket, "tcp://127.0.0.1:47294"), 0);
  RequestSocket request(context, loopback_endpoint(47294), 1024);
  auto joined = [&] {
    for (int i = 0; i < 50; ++i) {
      zmq_send(sender.socket, "hello", 5, 0);
      if (request.poll(100)) return true;
    }
    return false;
  };
  ASSERT_TRUE(joined());
  while (request.poll(50)) EXPECT_EQ(request.receive(), "hello");
  EXPECT_FALSE(request.take_refusal());
  const std::string big(2048, 'x');
  zmq_send(sender.socket, big.data(), big.size(), 0);
  ASSERT_TRUE(request.poll(5000));
  EXPECT_TRUE(request.take_refusal());
  EXPECT_FALSE(request.take_refusal());
  ASSERT_TRUE(joined());
  EXPECT_EQ(request.receive(), "hello");
  const std::string fits(1024, 'y');
  while (request.poll(50)) request.receive();
  zmq_send(sender.socket, fits.data(), fits.size(), 0);
  ASSERT_TRUE(request.poll(2000));
  EXPECT_EQ(request.receive(), fits);
  EXPECT_FALSE(request.take_refusal());
  request.close();
}

// A message over the size a caller reads is still read to its end, frames and all: the next
// message is read from its own start.
TEST(ZmqChannel, AMessageTooLargeToKeepIsReadWholeAndDropped) {
  ZmqContext context;
  Peer sender(context, ZMQ_PUB);
  ASSERT_EQ(zmq_bind(sender.socket, "tcp://127.0.0.1:47295"), 0);
  RequestSocket request(context, loopback_endpoint(47295), 1 << 20);
  bool joined = false;
  for (int i = 0; i < 50 && !joined; ++i) {
    zmq_send(sender.socket, "hello", 5, 0);
    joined = request.poll(100);
  }
  ASSERT_TRUE(joined);
  while (request.poll(50)) request.receive();
  const std::string big(4096, 'x');
  zmq_send(sender.socket, big.data(), 100, ZMQ_SNDMORE);
  zmq_send(sender.socket, big.data(), big.size(), ZMQ_SNDMORE);
  zmq_send(sender.socket, "tail", 4, 0);
  zmq_send(sender.socket, "next", 4, 0);
  zmq_send(sender.socket, big.data(), 1000, 0);
  ASSERT_TRUE(request.poll(2000));
  EXPECT_EQ(request.receive_within(1000), std::nullopt);
  ASSERT_TRUE(request.poll(2000));
  EXPECT_EQ(request.receive_within(1000), std::optional<std::string>("next"));
  ASSERT_TRUE(request.poll(2000));
  EXPECT_EQ(request.receive_within(1000), std::optional<std::string>(big.substr(0, 1000)));
  EXPECT_FALSE(request.take_refusal());
  request.close();
}

TEST(ZmqChannel, FailuresCarryTheLibraryMessage) {
  ZmqContext context;
  PublishSocket first(context, loopback_endpoint(47293));
  try {
    PublishSocket second(context, loopback_endpoint(47293));
    FAIL() << "a second bind to one port succeeded";
  } catch (const common::ZmqError& error) {
    EXPECT_STREQ(error.what(), "Address already in use");
  }
  try {
    RequestSocket request(context, loopback_endpoint(-1));
    FAIL() << "connecting to port -1 succeeded";
  } catch (const common::ZmqError& error) {
    EXPECT_STREQ(error.what(), "Invalid argument");
  }
  first.close();
}

}  // namespace
}  // namespace pellar::engine::daemons
