// veksim end to end: the built server on a socket in a temporary folder, driven by a board
// client, and the console programs built with the cross compiler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sim/board/png.h"
#include "tests/support/sim_client.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string VEKSIM = std::string(VEK_BIN_DIR) + "/veksim";
const std::string TARGET = VEK_TARGET_DIR;

Bytes frame(uint8_t cmd, std::initializer_list<uint32_t> args) {
  Bytes v = {'M', 'T', cmd};
  for (uint32_t a : args) sim_put32(v, a);
  return v;
}

Bytes echoed(const Bytes& f) {
  Bytes e = f;
  e[0] = 'g';
  e[1] = 't';
  return e;
}

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class Veksim : public ::testing::Test {
 protected:
  SimProcess sim;
  void SetUp() override { ASSERT_TRUE(sim_start(sim, VEKSIM)) << "veksim did not start"; }
  void TearDown() override {
    sim_stop(sim);
    remove_tree(sim.dir);
  }
  int connect() { return sim_connect_unix(sim.socket); }
};

TEST_F(Veksim, HandshakeStrayByteAndEveryCommandsEchoes) {
  SimClient c(connect());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.xfer({0x00}), Bytes{0xFF}) << "a byte that begins no command";
  EXPECT_EQ(c.sync(), (Bytes{'g', 't'}));
  struct Case {
    const char* name;
    Bytes frame;
  };
  const Case cases[] = {
      {"fill", frame('F', {0x80100000, 16, 0x11223344})},
      {"copy", frame('Y', {0x80100000, 0x80100100, 16})},
      {"compare", frame('=', {0x80100000, 0x80100100, 16})},
      {"search", frame('&', {0x80100000, 16, 0x11223344})},
      {"kernel config", {'M', 'T', 'K'}},
      {"flush", {'M', 'T', '#'}},
      {"cd stop", {'M', 'T', '@'}},
      {"port output", {'M', 'T', 'f'}},
      {"download", frame('D', {0x80100200, 3})},
  };
  for (const Case& k : cases) {
    Bytes f = k.frame;
    if (f[2] == 'D') f.insert(f.end(), {1, 2, 3});
    EXPECT_EQ(c.xfer(f), echoed(f)) << k.name;
  }
}

TEST_F(Veksim, WorkAreaResults) {
  SimClient c(connect());
  c.xfer(frame('F', {0x80100000, 16, 0x11223344}));
  c.xfer(frame('Y', {0x80100000, 0x80100100, 16}));
  c.download(0x80100105, {0x99});
  c.xfer(frame('=', {0x80100000, 0x80100100, 16}));
  EXPECT_EQ(le32(c.upload(0x1F00820C, 4), 0), 0x80100005u) << "compare: the first difference";
  c.xfer(frame('&', {0x80100102, 14, 0x11223344}));
  EXPECT_EQ(le32(c.upload(0x1F00820C, 4), 0), 0x80100108u)
      << "search: first aligned match at or after the start, past the changed word";
  c.xfer({'M', 'T', 'K'});
  Bytes k = c.upload(0x1F008210, 12);
  ASSERT_EQ(k.size(), 12u);
  EXPECT_NE(le32(k, 0), 0u);
  Bytes block(12, 0);
  block[0] = 0xAB;
  block[4] = 1;
  block[8] = 0x00;
  block[9] = 0x03;
  block[10] = 0x10;
  block[11] = 0x80;  // 0x80100300
  c.download(0x1F0080F0, block);
  c.xfer({'M', 'T', 'f'});
  EXPECT_EQ(c.upload(0x80100300, 1), Bytes{0xAB}) << "port output wrote one byte";
  std::string id;
  for (uint8_t b : c.upload(0x1F004020, 34))
    if (b)
      id.push_back(char(b));
    else
      break;
  EXPECT_FALSE(id.empty());
}

TEST_F(Veksim, PipelinedBlockRoundTripWithSum) {
  SimClient c(connect());
  Bytes data(100000);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + (i >> 8));
  Bytes f = frame('D', {0x80040000, uint32_t(data.size())});
  f.insert(f.end(), data.begin(), data.end());
  EXPECT_EQ(c.download(0x80040000, data), echoed(f));
  uint8_t sum = 0, got = 0;
  for (uint8_t b : data) sum = uint8_t(sum + b);
  EXPECT_EQ(c.upload(0x80040000, uint32_t(data.size()), &got), data);
  EXPECT_EQ(got, sum);
}

TEST_F(Veksim, CpeVerdicts) {
  SimClient c(connect());
  Bytes good = {'C', 'P', 'E', 1, 0, 0, 0x01, 0x00, 0x00, 0x02, 0x80, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(c.cpe(good), 'G');
  Bytes f = {'M', 'T', 'C'};
  sim_put32(f, 0xFFFFFFFF);
  sim_put32(f, 0);
  f.insert(f.end(), {0x00, 0x01, 0x00});
  EXPECT_EQ(c.xfer(f).back(), 'B') << "a wrong sum";
}

TEST_F(Veksim, DisconnectMidFrameThenANewClientsHandshake) {
  {
    SimClient a(connect());
    a.xfer({'M', 'T', 'D', 0x80, 0x01});
  }
  SimClient b(connect());
  EXPECT_EQ(b.sync(), (Bytes{'g', 't'}));
}

TEST_F(Veksim, ASecondClientWaitsForTheFirst) {
  SimClient a(connect());
  ASSERT_EQ(a.sync(), (Bytes{'g', 't'}));
  SimClient b(connect());
  ASSERT_TRUE(b.ok()) << "the second client is accepted";
  ASSERT_TRUE(b.send_raw({'X', 'M', 'X', 'T'}));
  EXPECT_FALSE(b.readable(300)) << "but not served";
  EXPECT_EQ(a.xfer({0}), Bytes{0xFF}) << "the first is still served";
  a.close_now();
  ASSERT_TRUE(b.readable(5000));
  uint8_t buf[2];
  EXPECT_EQ(recv(b.fd, buf, 2, MSG_WAITALL), 2);
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{'g', 't'}));
}

TEST_F(Veksim, AMalformedMessageClosesOnlyThatClient) {
  SimClient a(connect());
  ASSERT_TRUE(a.send_raw({'Q', 0}));
  EXPECT_TRUE(a.closed_by_server(5000));
  SimClient b(connect());
  EXPECT_EQ(b.sync(), (Bytes{'g', 't'}));
}

TEST_F(Veksim, WriteWithoutExchangeIsNotAnswered) {
  SimClient a(connect());
  ASSERT_TRUE(a.send_raw({'W', 0}));
  EXPECT_FALSE(a.readable(200));
  EXPECT_EQ(a.sync(), (Bytes{'g', 't'}));
}

TEST_F(Veksim, StatusAndStop) {
  std::string out;
  EXPECT_EQ(sim_run_command({VEKSIM, "status", "--socket", sim.socket}, out), 0) << out;
  EXPECT_NE(out.find("idle"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(sim_run_command({VEKSIM, "stop", "--socket", sim.socket}, out), 0) << out;
  int status = -1;
  EXPECT_TRUE(sim_wait_exit(sim, status, 5000));
  EXPECT_EQ(status, 0);
  struct stat st;
  EXPECT_NE(stat(sim.socket.c_str(), &st), 0) << "the socket is gone";
  out.clear();
  EXPECT_EQ(sim_run_command({VEKSIM, "status", "--socket", sim.socket}, out), 1);
  EXPECT_NE(out.find("No veksim"), std::string::npos) << out;
}

TEST_F(Veksim, AnotherServerAtTheSameSocketIsRefused) {
  std::string out;
  EXPECT_EQ(sim_run_command({VEKSIM, "--socket", sim.socket}, out), 1);
  EXPECT_NE(out.find("already running"), std::string::npos) << out;
  SimClient c(connect());
  EXPECT_EQ(c.sync(), (Bytes{'g', 't'})) << "the first one still serves";
}

TEST_F(Veksim, RunawayProgramStatusAndStop) {
  SimClient c(connect());
  c.download(0x80010000, {0x00, 0x40, 0x00, 0x08, 0, 0, 0, 0});  // j 0x80010000 (itself)
  c.execute('W', 0x80010000);
  std::string out;
  EXPECT_EQ(sim_run_command({VEKSIM, "status", "--socket", sim.socket}, out), 0);
  EXPECT_NE(out.find("running a program at pc 8001000"), std::string::npos) << out;
  EXPECT_EQ(c.sync(), (Bytes{'g', 't'})) << "commands are answered while it runs";
  out.clear();
  EXPECT_EQ(sim_run_command({VEKSIM, "stop", "--socket", sim.socket}, out), 0) << out;
  int status = -1;
  EXPECT_TRUE(sim_wait_exit(sim, status, 5000));
}

// A client that keeps sending while the console cannot answer (its program computes and
// sends nothing) is no longer read once a bounded backlog waits: the server's memory stays
// small, and `veksim stop` still ends it.
TEST_F(Veksim, AFloodWhileTheProgramComputesIsHeldBack) {
  SimClient c(connect());
  c.download(0x80010000, {0x00, 0x40, 0x00, 0x08, 0, 0, 0, 0});  // j 0x80010000 (itself)
  c.execute('E', 0x80010000);
  fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
  Bytes chunk;
  for (int i = 0; i < 65536; i++) chunk.insert(chunk.end(), {'X', 0});
  constexpr size_t LIMIT = size_t(64) << 20;
  size_t sent = 0;
  while (sent < LIMIT) {
    ssize_t w = send(c.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (w > 0) {
      sent += size_t(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd p{c.fd, POLLOUT, 0};
    if (poll(&p, 1, 2000) == 0) break;  // nobody reads any more
  }
  EXPECT_LT(sent, LIMIT) << "the server read everything the client sent";
  std::string out;
  EXPECT_EQ(sim_run_command({VEKSIM, "stop", "--socket", sim.socket}, out), 0) << out;
  int status = -1;
  EXPECT_TRUE(sim_wait_exit(sim, status, 5000));
}

// A control client that sends its line a byte at a time does not hold the server: `veksim
// status` is answered while the trickle still goes on, and the trickle is given up on.
TEST_F(Veksim, ATricklingControlClientDoesNotHoldTheServer) {
  int fd = sim_connect_unix(sim.socket + ".ctl");
  ASSERT_GE(fd, 0);
  std::thread trickler([&] {
    for (int i = 0; i < 50 && send(fd, "x", 1, MSG_NOSIGNAL) == 1; i++) usleep(200000);
  });
  usleep(100000);
  std::string out;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sim_run_command({VEKSIM, "status", "--socket", sim.socket}, out), 0) << out;
  // The trickle would last ten seconds; status waits for none of it (the bound is generous
  // for a loaded machine).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8))
      << "status waited for the whole trickle";
  trickler.join();  // its sends fail once the server has closed the connection
  close(fd);
}

// Idle connections to the control socket freeze nothing: while thirty of them wait, open and
// silent, a board client's handshake and a status request are answered, and none of the idle
// ones has been given up on yet (a server that waited on each in turn would have closed the
// first before it came to the others).
TEST_F(Veksim, IdleControlClientsHoldNobody) {
  std::vector<int> idle;
  for (int i = 0; i < 30; i++) {
    int fd = sim_connect_unix(sim.socket + ".ctl");
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  SimClient board(connect());
  ASSERT_TRUE(board.ok());
  EXPECT_EQ(board.sync(), (Bytes{'g', 't'}));
  std::string out;
  EXPECT_EQ(sim_run_command({VEKSIM, "status", "--socket", sim.socket}, out), 0) << out;
  EXPECT_NE(out.find("a client is connected"), std::string::npos) << out;
  for (size_t i = 0; i < idle.size(); i++) {
    pollfd p{idle[i], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "idle client " << i << " was closed or answered";
    close(idle[i]);
  }
}

TEST_F(Veksim, AttentionStopsAProgramThatStreams) {
  {
    SimClient a(connect());
    a.download(0x80010000, {0x00, 0x40, 0x00, 0x08, 0, 0, 0, 0});
    a.execute('E', 0x80010000);
  }
  SimClient b(connect());
  EXPECT_EQ(b.sync(), (Bytes{'g', 't'}));
  Bytes img = b.upload(0x1F008000, 256);
  ASSERT_EQ(img.size(), 256u);
  uint32_t epc = le32(img, 0xD0);
  EXPECT_TRUE(epc == 0x80010000 || epc == 0x80010004) << std::hex << epc;
  std::string out;
  sim_run_command({VEKSIM, "status", "--socket", sim.socket}, out);
  EXPECT_NE(out.find("stopped at pc"), std::string::npos) << out;
}

TEST(VeksimState, RoundTrip) {
  SimProcess sim;
  char tmpl[] = "/tmp/veksim-state-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl, state = dir + "/console.state";
  ASSERT_TRUE(sim_start(sim, VEKSIM, {"--state", state}, dir));
  {
    SimClient c(sim_connect_unix(sim.socket));
    c.download(0x80123456, {'k', 'e', 'p', 't'});
    c.download(0x1F008018, {0, 0});  // text redirection off
  }
  EXPECT_EQ(sim_stop(sim), 0);
  ASSERT_TRUE(sim_start(sim, VEKSIM, {"--state", state}, dir));
  {
    SimClient c(sim_connect_unix(sim.socket));
    EXPECT_EQ(c.upload(0x80123456, 4), (Bytes{'k', 'e', 'p', 't'}));
    EXPECT_EQ(c.upload(0x1F008018, 2), (Bytes{0, 0}));
    std::string id;
    for (uint8_t b : c.upload(0xBFC00129, 24))
      if (b)
        id.push_back(char(b));
      else
        break;
    EXPECT_FALSE(id.empty()) << "the ROM is there after a load";
  }
  sim_stop(sim);
  // A file that is not a saved state is refused, not overwritten.
  std::string bad = dir + "/bad.state";
  FILE* f = fopen(bad.c_str(), "w");
  fputs("not a state", f);
  fclose(f);
  std::string out;
  EXPECT_EQ(sim_run_command({VEKSIM, "--socket", dir + "/b2.sock", "--state", bad}, out), 1);
  EXPECT_NE(out.find("not a veksim state file"), std::string::npos) << out;
  EXPECT_EQ(sim_read_file(bad).size(), 11u);
  EXPECT_TRUE(remove_tree(dir));
}

TEST(VeksimStart, StaleSocketIsReplacedAndBackgroundReturnsListening) {
  char tmpl[] = "/tmp/veksim-stale-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl, path = dir + "/board.sock";
  // A socket file nobody listens on.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);
  std::string out;
  EXPECT_EQ(sim_run_command({VEKSIM, "--background", "--socket", path}, out), 0) << out;
  SimClient c(sim_connect_unix(path));
  ASSERT_TRUE(c.ok()) << "listening as soon as --background returns";
  EXPECT_EQ(c.sync(), (Bytes{'g', 't'}));
  c.close_now();
  out.clear();
  EXPECT_EQ(sim_run_command({VEKSIM, "stop", "--socket", path}, out), 0) << out;
  // A folder open to others is refused.
  std::string open = dir + "/open";
  mkdir(open.c_str(), 0777);
  chmod(open.c_str(), 0777);
  out.clear();
  EXPECT_EQ(sim_run_command({VEKSIM, "--background", "--socket", open + "/board.sock"}, out), 1);
  EXPECT_FALSE(out.empty());
  EXPECT_TRUE(remove_tree(dir));
}

TEST(VeksimTcp, ListenOnLoopback) {
  int port = sim_free_port();
  ASSERT_GT(port, 0);
  char tmpl[] = "/tmp/veksim-tcp-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl;
  std::string spec = "127.0.0.1:" + std::to_string(port);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // where the control socket goes
  std::string out;
  ASSERT_EQ(sim_run_command({VEKSIM, "--background", "--listen", spec}, out), 0) << out;
  SimClient c(sim_connect_tcp(port));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.sync(), (Bytes{'g', 't'}));
  c.close_now();
  out.clear();
  EXPECT_EQ(sim_run_command({VEKSIM, "stop", "--listen", spec}, out), 0) << out;
  EXPECT_TRUE(remove_tree(dir));
}

// Listening beyond loopback puts the console on the network: veksim refuses it unless
// --allow-remote asks for it, and then says so in one line on standard error; on loopback it
// says nothing.
TEST(VeksimTcp, WarnsWhenListeningBeyondLoopback) {
  char tmpl[] = "/tmp/veksim-tcp-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl;
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  struct Case {
    const char* host;
    bool warns;
  };
  const Case cases[] = {
      {"127.0.0.1", false}, {"", false},       {"localhost", false}, {"[::1]", false},
      {"127.0.0.2", false}, {"0.0.0.0", true}, {"[::]", true},
  };
  for (const Case& c : cases) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string spec = std::string(c.host) + ":" + std::to_string(ntohs(a.sin_port));
    close(probe);
    std::string out;
    if (c.warns) {
      // Beyond loopback only when asked for in so many words.
      EXPECT_EQ(sim_run_command({VEKSIM, "--background", "--listen", spec}, out), 1) << spec;
      EXPECT_NE(out.find("give --allow-remote to serve it all the same"), std::string::npos) << spec << out;
      out.clear();
    }
    int st = sim_run_command({VEKSIM, "--background", "--allow-remote", "--listen", spec}, out);
    if (st != 0 && out.find("cannot listen") != std::string::npos) continue;  // no such address here
    ASSERT_EQ(st, 0) << spec << ": " << out;
    if (c.warns) {
      EXPECT_EQ(out,
                "veksim: warning: " + spec +
                    " is not a loopback address: anyone who can reach it can read and change the console's "
                    "memory and run programs on it, unauthenticated\n")
          << spec;
    } else {
      EXPECT_EQ(out, "") << spec;
    }
    std::string stopOut;
    EXPECT_EQ(sim_run_command({VEKSIM, "stop", "--listen", spec}, stopOut), 0) << spec << stopOut;
  }
  EXPECT_TRUE(remove_tree(dir)) << dir;
}

// ---- Programs built with the cross compiler ------------------------------------------------

bool have_programs() { return !sim_read_file(TARGET + "/hello.cpe").empty(); }

// Runs the terminal stream to its end byte, serving host requests with serve().
struct Terminal {
  SimClient& c;
  std::string text;
  std::map<uint32_t, FILE*> files;
  uint32_t nextHandle = 5;
  std::string dir;

  uint32_t get32() {
    Bytes r = c.xfer({0, 0, 0, 0});
    return r.size() == 4 ? uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3] : 0;
  }
  void put32(uint32_t v) {
    Bytes b;
    sim_put32(b, v);
    c.xfer(b);
  }
  std::string name() {
    std::string s;
    for (uint8_t b; (b = c.xfer1(0)) != 0 && s.size() < 200;) s.push_back(char(b));
    return s;
  }
  void request() {
    uint8_t code = c.xfer1(0);
    switch (code) {
      case 'i':
        put32(0);
        break;
      case 'o':
      case 'm': {
        std::string n = name();
        uint32_t mode = get32();
        FILE* f = fopen((dir + "/" + n).c_str(), code == 'm' ? "w+b" : (mode & 6) ? "r+b" : "rb");
        c.xfer1(code);
        if (!f) {
          put32(0xFFFFFFFF);
          break;
        }
        files[nextHandle] = f;
        put32(nextHandle++);
        break;
      }
      case 'c': {
        uint32_t h = get32();
        c.xfer1('c');
        if (files.count(h)) {
          fclose(files[h]);
          files.erase(h);
          put32(0);
        } else
          put32(0xFFFFFFFF);
        break;
      }
      case 'r': {
        uint32_t h = get32(), n = get32();
        Bytes data(n, 0);
        size_t got = files.count(h) ? fread(data.data(), 1, n, files[h]) : 0;
        c.xfer(data);
        c.xfer1('r');
        put32(uint32_t(got));
        break;
      }
      case 'w': {
        uint32_t h = get32(), n = get32();
        Bytes data = c.xfer(Bytes(n, 0));
        size_t put = files.count(h) ? fwrite(data.data(), 1, data.size(), files[h]) : 0;
        c.xfer1('w');
        put32(uint32_t(put));
        break;
      }
      case 's': {
        uint32_t h = get32(), off = get32(), origin = get32();
        c.xfer1('s');
        if (!files.count(h)) {
          put32(0xFFFFFFFF);
          break;
        }
        fseek(files[h], int32_t(off), origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET);
        put32(uint32_t(ftell(files[h])));
        break;
      }
      case 'p':
        put32(0);
        break;
    }
  }
  // Stream until 0xFF (or a bound).
  void run() {
    for (int i = 0; i < 200000; i++) {
      Bytes r = c.xfer({0});
      if (r.empty() || r[0] == 0xFF) return;
      if (r[0] == 0xFE)
        request();
      else
        text.push_back(char(r[0]));
    }
  }
  ~Terminal() {
    for (auto& f : files) fclose(f.second);
  }
};

class VeksimPrograms : public Veksim {
 protected:
  void SetUp() override {
    if (!have_programs()) GTEST_SKIP() << "the console programs were not built (no mipsel-linux-gnu-gcc)";
    Veksim::SetUp();
  }
  std::string run(const std::string& prog) {
    SimClient c(connect());
    uint32_t pc = 0;
    EXPECT_EQ(c.cpe(sim_read_file(TARGET + "/" + prog + ".cpe"), &pc), 'G') << prog;
    c.execute('E', pc);
    Terminal t{c, "", {}, 5, sim.dir};
    t.run();
    return t.text;
  }
};

TEST_F(VeksimPrograms, HelloPrintsItsFormats) {
  char expect[1024];
  snprintf(expect, sizeof expect,
           "Hello from the console!\n"
           "dec %d neg %d unsigned %u hex %x HEX %X oct %o\n"
           "[%5d] [%-5d] [%05d] [%+d] [% d] [%+.3d]\n"
           "[%s] [%10s] [%-10s] [%.3s] [%c] [%3c] [%%]\n"
           "[%*d] [%-*d] [%.*s] [%#x] [%#o] [%lu] [%ld]\n"
           "[%08X] [%-8x|] [%.0d] [%x]\n"
           "puts line\n!\n",
           1234, -56, 3000000000u, 0xbeef, 0xbeef, 8, 42, 42, 42, 42, 42, 7, "abc", "right", "left",
           "truncate", 'Z', 'y', 6, 7, 6, 7, 2, "xyz", 255, 8, 4000000000ul, -5l, 0xC0FFEE, 0xab, 0, 0);
  EXPECT_EQ(run("hello"), expect);
}

TEST_F(VeksimPrograms, SelfcheckPasses) { EXPECT_EQ(run("selfcheck"), "SELFCHECK PASS\n"); }

TEST_F(VeksimPrograms, GtecheckPasses) { EXPECT_EQ(run("gtecheck"), "GTECHECK PASS\n"); }

// cycles times instruction sequences with root counter 2 at the CPU clock, from a counter read
// (a 5-cycle load of the chip's registers) to the next, with its code in the instruction cache.
// The counts are the hardware documentation's: a RAM load 7 (the 6-cycle access and the issue),
// the scratchpad 1, the chip's registers 5; the ROM (0013243Fh, 8-bit bus, COM_DELAY 00031125h)
// 1 + 7 for a byte and 1 + 7 + 3 * 6 for a word; the SPU (200931E1h, 16-bit bus) 1 + 21 + 20 for
// a word; multu with a small rs 1, then mflo 1 after the 6 cycles; divu 36; RTPS 15.
TEST_F(VeksimPrograms, CyclesOfTheDocumentedCosts) {
  const struct {
    const char* name;
    unsigned count, cycles;  // the sequence's instructions (or pairs), and each one's cycles
  } cases[] = {
      {"NOP", 32, 1},
      {"RAM", 32, 7},
      {"SCRATCHPAD", 32, 1},
      {"IO", 32, 5},
      {"ROM_BYTE", 32, 1 + 7},
      {"ROM_WORD", 32, 1 + 7 + 3 * 6},
      {"SPU_WORD", 32, 1 + 21 + 20},
      {"MULTU_MFLO", 32, 1 + 1 + 6},
      {"DIVU_MFLO", 16, 1 + 1 + 36},
      {"RTPS_MFC2", 16, 1 + 1 + 14},
  };
  std::string expect;
  for (const auto& k : cases)
    expect += std::string(k.name) + " " + std::to_string(5 + k.count * k.cycles) + "\n";
  // 32 nops more on 8 cache lines more: a cycle each from the cache; cold, each line is filled
  // as it is reached (the RAM's 6 cycles for its first word instead of 1, and 1 for each of the
  // 3 words after it); around the cache (KSEG1), 6 for each fetch. Then the ROM with its read
  // delay rewritten to 15: a byte in 1 + 15 + 2 cycles and the load's issue.
  expect += "LINES_WARM " + std::to_string(32 * 1) + "\n";
  expect += "LINES_COLD " + std::to_string(8 * (4 + 5 + 3)) + "\n";
  expect += "LINES_UNCACHED " + std::to_string(32 * 6) + "\n";
  expect += "ROM_BYTE_SLOW " + std::to_string(5 + 32 * (1 + 18)) + "\n";
  EXPECT_EQ(run("cycles"), expect);
}

// dmatime's transfers timed with counter 2, from the documented rates: a cycle a word for the
// GPU and OTC channels plus one a row of 16 words (110h cycles per 100h words), 420h per 100h for
// the SPU, each hold of the bus 5 cycles of hand-over, blocks on request 4 CPU cycles apart, list
// entries (each a burst of its own) 12, chopping windows the CPU window's cycles apart. A burst stops the CPU
// at the store that starts it (its own cycle is the hold's first); when the CPU polls the busy bit between
// holds it sees the end within one poll (a register load and a branch).
TEST_F(VeksimPrograms, DmaTransfersTakeTheDocumentedTime) {
  std::string text = run("dmatime");
  const struct {
    const char* name;
    unsigned cycles;  // the transfer's time, from the start to the completion
    bool burst;
  } cases[] = {
      {"OTC_1024", 1088 + 5, true},
      {"OTC_16", 17 + 5, true},
      {"LIST_64", 64 * (2 + 5) + 63 * 12, false},
      {"SPU_64x16", 64 * (66 + 5) + 63 * 4, false},
      {"GPU_BURST_1024", 1088 + 5, true},
      {"GPU_CHOP_16_32", 64 * (17 + 5) + 63 * 32, false},
  };
  for (const auto& k : cases) {
    size_t at = text.find(std::string(k.name) + " ");
    ASSERT_NE(at, std::string::npos) << k.name << " in\n" << text;
    unsigned got = unsigned(std::stoul(text.substr(at + std::strlen(k.name) + 1)));
    if (k.burst) {
      EXPECT_EQ(got, k.cycles - 1) << k.name;
    } else {
      EXPECT_GE(got, k.cycles - 1) << k.name;
      EXPECT_LE(got, k.cycles - 1 + 8) << k.name;
    }
  }
  // Windows of one word (2 cycles and the hand-over) with 8 CPU cycles between: the loop gets
  // 8 of every 15 cycles while the transfer runs.
  size_t at = text.find("WORK ");
  ASSERT_NE(at, std::string::npos) << text;
  unsigned quiet = 0, busy = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + at, "WORK %u %u", &quiet, &busy), 2) << text;
  EXPECT_NEAR(double(busy), quiet * 15.0 / 8, 15) << text;
  // A list entry that points at itself: 7 cycles on the bus (its header: a word and its row, and
  // the hand-over), then 12 for the CPU, for as long as the loop runs; the transfer still busy.
  at = text.find("LOOPING_LIST ");
  ASSERT_NE(at, std::string::npos) << text;
  char state[8] = "";
  ASSERT_EQ(std::sscanf(text.c_str() + at, "LOOPING_LIST %u %u %7s", &quiet, &busy, state), 3) << text;
  EXPECT_NEAR(double(busy), quiet * 19.0 / 12, 19) << text;
  EXPECT_STREQ(state, "busy");
}

// hwcheck's lines: the ordering table, three pixels read back, the pad's five bytes with their
// acknowledges, the frames counted against counter 2, and the pad through the kernel's buffers
// (FFh from InitPad, then status, id and buttons; port 2 empty).
TEST_F(VeksimPrograms, HardwareAsAProgramSeesIt) {
  const struct {
    const char* buttons;
    const char* padLine;
    const char* kernelPadLine;
  } cases[] = {{"start,cross", "PAD ff 41 5a f7 bf ACK 11110", "KPAD ff 0 41 f7 bf ff\n"},
               {"none", "PAD ff 41 5a ff ff ACK 11110", "KPAD ff 0 41 ff ff ff\n"}};
  for (const auto& k : cases) {
    std::string out;
    ASSERT_EQ(sim_run_command({VEKSIM, "pad", k.buttons, "--socket", sim.socket}, out), 0) << out;
    std::string text = run("hwcheck");
    std::string expect = std::string("OT ffffff 1 1\nPIXELS 1f 3e0 0\n") + k.padLine + "\nFRAMES 60 TICKS ";
    ASSERT_EQ(text.substr(0, expect.size()), expect) << text;
    // Sixty blanks from a moment within a frame: between 59 and 60 frames of 1/60 s at
    // 33.8688 MHz / 8.
    long ticks = std::stol(text.substr(expect.size()));
    EXPECT_GT(ticks, 59L * 564480 / 8) << text;
    EXPECT_LE(ticks, 60L * 564480 / 8) << text;
    size_t kpad = text.find("KPAD");
    ASSERT_NE(kpad, std::string::npos) << text;
    EXPECT_EQ(text.substr(kpad), k.kernelPadLine);
  }
}

// The vertical blank through the kernel: a handler in the interrupt chain counts sixty while the
// main loop waits, in 59 to 60 frames of console time.
TEST_F(VeksimPrograms, VsyncCountedByAnInterruptHandler) {
  std::string text = run("vsyncirq");
  ASSERT_EQ(text.substr(0, 9), "VSYNC 60 ") << text;
  long ticks = std::stol(text.substr(9));
  EXPECT_GT(ticks, 59L * 564480 / 8) << text;
  EXPECT_LE(ticks, 60L * 564480 / 8) << text;
}

// A PAL console: the same sixty blanks take 60/50 as long.
TEST(VeksimPal, FiftyBlanksASecond) {
  if (!have_programs()) GTEST_SKIP() << "the console programs were not built (no mipsel-linux-gnu-gcc)";
  SimProcess sim;
  ASSERT_TRUE(sim_start(sim, VEKSIM, {"--pal"}));
  {
    SimClient c(sim_connect_unix(sim.socket));
    uint32_t pc = 0;
    ASSERT_EQ(c.cpe(sim_read_file(TARGET + "/hwcheck.cpe"), &pc), 'G');
    c.execute('E', pc);
    Terminal t{c, "", {}, 5, sim.dir};
    t.run();
    size_t at = t.text.find("FRAMES 60 TICKS ");
    ASSERT_NE(at, std::string::npos) << t.text;
    long ticks = std::stol(t.text.substr(at + 16));
    EXPECT_GT(ticks, 59L * 677376 / 8) << t.text;
    EXPECT_LE(ticks, 60L * 677376 / 8) << t.text;
  }
  sim_stop(sim);
  remove_tree(sim.dir);
}

TEST_F(VeksimPrograms, ScreenshotOfTheDisplayArea) {
  run("hwcheck");  // a red 64x32 fill at (32,16) and a green 32x16 one at (128,64), 320x240
  std::string out;
  std::string file = sim.dir + "/shot.png";
  ASSERT_EQ(sim_run_command({VEKSIM, "screenshot", file, "--socket", sim.socket}, out), 0) << out;
  std::vector<uint8_t> png = sim_read_file(file), rgb;
  unsigned w = 0, h = 0;
  std::string err;
  ASSERT_TRUE(png_decode_rgb(png, rgb, &w, &h, err)) << err;
  ASSERT_EQ(w, 320u);
  ASSERT_EQ(h, 240u);
  const struct {
    unsigned x, y;
    uint8_t r, g, b;
  } pixels[] = {{32, 16, 255, 0, 0}, {95, 47, 255, 0, 0},  {96, 16, 0, 0, 0},    {31, 16, 0, 0, 0},
                {32, 48, 0, 0, 0},   {128, 64, 0, 255, 0}, {159, 79, 0, 255, 0}, {160, 79, 0, 0, 0},
                {0, 0, 0, 0, 0},     {319, 239, 0, 0, 0}};
  for (const auto& p : pixels) {
    const uint8_t* q = &rgb[(size_t(p.y) * w + p.x) * 3];
    EXPECT_EQ(q[0], p.r) << p.x << "," << p.y;
    EXPECT_EQ(q[1], p.g) << p.x << "," << p.y;
    EXPECT_EQ(q[2], p.b) << p.x << "," << p.y;
  }
}

TEST_F(VeksimPrograms, VramPictureOfTheWholeVram) {
  run("hwcheck");  // the same fills, seen in the whole 1024x512 VRAM
  std::string out;
  std::string file = sim.dir + "/vram.png";
  ASSERT_EQ(sim_run_command({VEKSIM, "vram", file, "--socket", sim.socket}, out), 0) << out;
  std::vector<uint8_t> png = sim_read_file(file), rgb;
  unsigned w = 0, h = 0;
  std::string err;
  ASSERT_TRUE(png_decode_rgb(png, rgb, &w, &h, err)) << err;
  ASSERT_EQ(w, 1024u);
  ASSERT_EQ(h, 512u);
  EXPECT_EQ(rgb[(size_t(16) * w + 32) * 3], 255);
  EXPECT_EQ(rgb[(size_t(64) * w + 128) * 3 + 1], 255);
  EXPECT_EQ(rgb[(size_t(511) * w + 1023) * 3], 0);
  out.clear();
  EXPECT_EQ(sim_run_command({VEKSIM, "vram", sim.dir + "/no/such/dir/x.png", "--socket", sim.socket}, out),
            1);
  EXPECT_NE(out.find("cannot write"), std::string::npos) << out;
}

TEST_F(Veksim, PadAndScreenshotRequests) {
  std::string out;
  EXPECT_EQ(sim_run_command({VEKSIM, "pad", "start,bogus", "--socket", sim.socket}, out), 1);
  EXPECT_NE(out.find("unknown button in 'start,bogus'; the buttons are none or any of select, l3"),
            std::string::npos)
      << out;
  out.clear();
  EXPECT_EQ(sim_run_command({VEKSIM, "pad", "up,l1", "--socket", sim.socket}, out), 0);
  EXPECT_EQ(out, "pad holds up,l1\n");
  out.clear();
  EXPECT_EQ(
      sim_run_command({VEKSIM, "screenshot", sim.dir + "/no/such/dir/x.png", "--socket", sim.socket}, out),
      1);
  EXPECT_NE(out.find("cannot write"), std::string::npos) << out;
}

TEST_F(VeksimPrograms, FilecopyThroughTheHostCalls) {
  std::string content;
  for (int i = 0; i < 300; i++) content += "line " + std::to_string(i) + "\n";
  FILE* f = fopen((sim.dir + "/copy_in.txt").c_str(), "wb");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  std::string out = run("filecopy");
  EXPECT_EQ(out, "filecopy: " + std::to_string(content.size()) + " bytes copied\n");
  Bytes copy = sim_read_file(sim.dir + "/copy_out.txt");
  EXPECT_EQ(std::string(copy.begin(), copy.end()), content);
}

TEST_F(VeksimPrograms, BreakdemoStopsAtItsBreakpointAndGoesOn) {
  EXPECT_EQ(run("breakdemo"), "breakdemo: before the breakpoint\n");
  SimClient c(connect());
  Bytes img = c.upload(0x1F008000, 256);
  ASSERT_EQ(img.size(), 256u);
  uint32_t epc = le32(img, 0xD0);
  EXPECT_EQ(c.upload(epc, 4), (Bytes{0x4D, 0, 0, 0})) << "EPC is the break instruction";
  c.execute('E', epc + 4);
  Terminal t{c, "", {}, 5, sim.dir};
  t.run();
  EXPECT_EQ(t.text, "breakdemo: after the breakpoint\nbreakdemo: 100000 ticks\n");
}

TEST_F(VeksimPrograms, RawProgramReturnsToTheExitStub) {
  Bytes raw = sim_read_file(TARGET + "/rawhello.bin");
  ASSERT_FALSE(raw.empty());
  SimClient c(connect());
  c.download(0x80010000, raw);
  c.download(0x1F00809C, {0, 0, 0, 0});  // ra 0 in the image
  c.execute('X', 0x80010000);
  Terminal t{c, "", {}, 5, sim.dir};
  t.run();
  EXPECT_EQ(t.text, "RAW HELLO\n");
}

}  // namespace

namespace {

TEST(VeksimState, StopWithStateSavesFirst) {
  SimProcess sim;
  ASSERT_TRUE(sim_start(sim, VEKSIM));
  std::string state = sim.dir + "/saved.state";
  {
    SimClient c(sim_connect_unix(sim.socket));
    c.download(0x80000100, {0xC0, 0xDE});
  }
  std::string out;
  EXPECT_EQ(sim_run_command({VEKSIM, "stop", "--socket", sim.socket, "--state", state}, out), 0) << out;
  int status = -1;
  EXPECT_TRUE(sim_wait_exit(sim, status, 5000));
  ASSERT_TRUE(sim_start(sim, VEKSIM, {"--state", state}, sim.dir));
  {
    SimClient c(sim_connect_unix(sim.socket));
    EXPECT_EQ(c.upload(0x80000100, 2), (Bytes{0xC0, 0xDE}));
  }
  sim_stop(sim);
  EXPECT_TRUE(remove_tree(sim.dir));
}

}  // namespace
