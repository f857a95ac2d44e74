// The update check and the installer download against a server on 127.0.0.1.
#include "platform/net/Internet.h"
#include "tests/integration/update/TestCertificates.h"
#include "tests/support/LoopbackPort.h"
#include "tools/update-stand-ins/TestHttpServer.h"
#include "update/Signature.h"
#include "update/UpdateCheck.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls `done` every few milliseconds until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    // The deadline is on the steady clock. done() is checked before each sleep, so a condition
    // that already holds returns true at once.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string manifestWith(const std::string& key, const std::string& newest) {
    return "{\"" + key + R"(":[{"Version":"1","Nversion":")" + newest +
           R"(","Update_URL":"http://127.0.0.1/x"}]})";
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // Every test gets a freshly started server; a failed start stops the test before it runs.
    void SetUp() override { ASSERT_TRUE(server.start(60s)); }
    teststand::TestHttpServer server;
};

TEST_F(UpdateCheckTest, ComparesTheProductsEntry) {
    // Text after the first document, here a second manifest behind "\n// ", has no effect: the
    // result comes from the first document's Kestrova entry.
    server.setRoute(update::kManifestPath,
                    {200, manifestWith("Kestrova", "1.0.0.2") + "\n// " + manifestWith("x", "y")});
    const auto newer = update::checkForUpdate("Kestrova", "1.0.0.1", server.hostAndPort());
    EXPECT_EQ(newer.status, update::CheckStatus::UpdateAvailable);
    EXPECT_EQ(newer.entry.newestVersion, "1.0.0.2");
    EXPECT_TRUE(update::newVersionAvailable("1.0.0.1", server.hostAndPort()));
    EXPECT_FALSE(update::newVersionAvailable("1.0.0.2", server.hostAndPort()));
    // The updater follows its own entry: missing here, so the manifest names no release for it.
    EXPECT_EQ(update::checkForUpdate("Palomine", "", server.hostAndPort()).status,
              update::CheckStatus::Malformed);
}

TEST_F(UpdateCheckTest, MissingEntryIsNoUpdate) {
    server.setRoute(update::kManifestPath, {200, manifestWith("Palomine", "9")});
    EXPECT_EQ(update::checkForUpdate("Kestrova", "1.0.0.1", server.hostAndPort()).status,
              update::CheckStatus::Malformed);
    EXPECT_FALSE(update::newVersionAvailable("1.0.0.1", server.hostAndPort()));
}

// The check reads only the first 1024 bytes. 1024 blanks followed by the manifest leaves nothing
// to parse, so the result is Malformed. A manifest padded to exactly 1024 bytes is accepted even
// though "<html>" follows it.
TEST_F(UpdateCheckTest, OnlyTheFirst1024BytesAreRead) {
    // The document sits past the first read, so it is never seen: the blanks read are no
    // manifest at all.
    server.setRoute(update::kManifestPath,
                    {200, std::string(1024, ' ') + manifestWith("Kestrova", "1.0.0.2")});
    EXPECT_EQ(update::checkForUpdate("Kestrova", "1.0.0.1", server.hostAndPort()).status,
              update::CheckStatus::Malformed);
    // Whatever follows a whole document within the first read is left alone.
    const std::string whole = manifestWith("Kestrova", "1.0.0.2");
    server.setRoute(update::kManifestPath,
                    {200, whole + std::string(1024 - whole.size(), ' ') + "<html>"});
    const auto r = update::checkForUpdate("Kestrova", "1.0.0.1", server.hostAndPort());
    EXPECT_EQ(r.status, update::CheckStatus::UpdateAvailable);
    EXPECT_EQ(r.entry.newestVersion, "1.0.0.2");
}

// No route is set yet, so the server answers with its error page.
TEST_F(UpdateCheckTest, FailuresAreSilent) {
    // An error page is not a manifest: without this, Kestrova would offer an update on a 404.
    EXPECT_EQ(update::checkForUpdate("Kestrova", "1.0.0.1", server.hostAndPort()).status,
              update::CheckStatus::OpenFailed);
    EXPECT_FALSE(update::newVersionAvailable("1.0.0.1", server.hostAndPort()));
    // A loopback port that refuses connections also counts as OpenFailed.
    const std::string refused = "127.0.0.1:" + std::to_string(testsupport::refusedLoopbackPort());
    EXPECT_EQ(update::checkForUpdate("Kestrova", "1.0.0.1", refused).status,
              update::CheckStatus::OpenFailed);
    EXPECT_FALSE(update::newVersionAvailable("1.0.0.1", refused));
    // A 200 with an empty body is ReadFailed, kept apart from Malformed.
    server.setRoute(update::kManifestPath, {200, ""});
    EXPECT_EQ(update::checkForUpdate("Kestrova", "1.0.0.1", server.hostAndPort()).status,
              update::CheckStatus::ReadFailed);
}

// Records what the download hands over, chunk by chunk.
class RecordingSink : public net::DownloadSink {
public:
    // Records the announced length and returns acceptBegin, so a test can make the download fail
    // before any bytes are handed over.
    bool begin(std::int64_t length) override {
        begun = true;
        announced = length;
        return acceptBegin;
    }
    // Records every chunk, including a zero-length last one. It returns false once the total
    // exceeds failAfter: with 1024, the first full chunk gives 1024 and passes, and the second
    // gives 2048 and fails.
    bool chunk(const char* data, std::size_t size, bool last) override {
        sizes.push_back(size);
        lastSeen = last;
        bytes.append(data, size);
        // received is updated after the append and is atomic, because test threads poll it while
        // download runs on a worker thread.
        received = bytes.size();
        return bytes.size() <= failAfter;
    }
    bool acceptBegin = true;
    std::size_t failAfter = std::string::npos;
    bool begun = false;
    bool lastSeen = false;
    // The Complete case compares this with the body size, so it only passes if begin was called
    // with that length.
    std::int64_t announced = -2;
    std::vector<std::size_t> sizes;
    std::string bytes;
    std::atomic<std::size_t> received{0}; // bytes.size(), for other threads to watch
};

// Repeats 'a' to 'z' (28 bytes give "a...zab"), so a chunk that is lost, repeated or out of place
// changes the bytes compared.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>('a' + i % 26);
    }
    return s;
}

struct DownloadCase {
    const char* name;
    teststand::Route route;
    net::DownloadOutcome outcome;
    std::vector<std::size_t> chunkSizes; // what the sink saw, when the download began
};

// gtest prints a parameter with this, so a failure shows the case name instead of the route's body
// bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadTest : public UpdateCheckTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, HandsOverChunksAndReportsOutcome) {
    const DownloadCase& c = GetParam();
    server.setRoute("/setup.exe", c.route);
    RecordingSink sink;
    net::TransferGate gate;
    const auto r = net::download(server.url("/setup.exe"), sink, gate);
    EXPECT_EQ(r.outcome, c.outcome) << r.error;
    // The chunk sizes are compared exactly, so the 1024-byte read size and the final zero-length
    // read are part of what is tested.
    EXPECT_EQ(sink.sizes, c.chunkSizes);
    // Only a Complete download is expected to deliver the whole body, set the last flag and
    // announce the body's length.
    if (c.outcome == net::DownloadOutcome::Complete) {
        EXPECT_EQ(sink.bytes, c.route.body);
        EXPECT_TRUE(sink.lastSeen);
        EXPECT_EQ(sink.announced, static_cast<std::int64_t>(c.route.body.size()));
    }
}

teststand::Route body(std::size_t n) {
    return {200, pattern(n)};
}
// cutAfter is set on the route; in the cases below, bytes past the last full 1024-byte chunk
// before the cut never reach the sink.
teststand::Route cut(std::size_t n, std::size_t after) {
    teststand::Route r{200, pattern(n)};
    r.cutAfter = after;
    return r;
}

// Reads are 1024 bytes at most. 3072 bytes give three full reads and an empty final read; 2500
// give 1024, 1024 and 452; 700 gives one read. An empty 200 or a 204 hands over one empty chunk,
// and a 404 hands over none. cut(5000, 2100) delivers two chunks, and the 52 bytes after 2048
// arrive as no chunk.
INSTANTIATE_TEST_SUITE_P(
    Installers, DownloadTest,
    ::testing::Values(
        // The final read of a multiple of 1024 returns nothing more.
        DownloadCase{
            "MultipleOf1024", body(3072), net::DownloadOutcome::Complete, {1024, 1024, 1024, 0}},
        DownloadCase{"Below1024", body(700), net::DownloadOutcome::Complete, {700}},
        DownloadCase{"OddLength", body(2500), net::DownloadOutcome::Complete, {1024, 1024, 452}},
        DownloadCase{"EmptyBody", body(0), net::DownloadOutcome::Complete, {0}},
        DownloadCase{"NotFound", {404, "missing"}, net::DownloadOutcome::NotStarted, {}},
        DownloadCase{"NoContent", {204, ""}, net::DownloadOutcome::Complete, {0}},
        // A transfer cut before its Content-Length is broken, never a finished download.
        DownloadCase{
            "CutMidway", cut(5000, 2100), net::DownloadOutcome::NetworkError, {1024, 1024}},
        DownloadCase{"CutOnChunkBoundary",
                     cut(4096, 2048),
                     net::DownloadOutcome::NetworkError,
                     {1024, 1024}}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) {
        // The case name becomes the test name's suffix.
        return std::string(info.param.name);
    });

TEST_F(UpdateCheckTest, DownloadFailures) {
    RecordingSink sink;
    net::TransferGate gate;
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testsupport::refusedLoopbackPort()) + "/a";
    // Neither a refused connection nor a non-http scheme reaches begin, which the check on begun
    // below confirms for both calls.
    EXPECT_EQ(net::download(refused, sink, gate).outcome, net::DownloadOutcome::NetworkError);
    EXPECT_EQ(net::download("ftp://127.0.0.1/a", sink, gate).outcome,
              net::DownloadOutcome::BadScheme);
    EXPECT_FALSE(sink.begun);

    server.setRoute("/a", body(4000));
    RecordingSink refuses;
    // begin returns false, and the download ends as NetworkError.
    refuses.acceptBegin = false; // the installer file cannot be created
    EXPECT_EQ(net::download(server.url("/a"), refuses, gate).outcome,
              net::DownloadOutcome::NetworkError);
    RecordingSink full;
    full.failAfter = 1024; // the disk fills after one chunk
    EXPECT_EQ(net::download(server.url("/a"), full, gate).outcome,
              net::DownloadOutcome::NetworkError);
}

// A 40 KiB body sent with 20 ms pauses. The same steps run twice, ending first with resume and
// then with stop.
TEST_F(UpdateCheckTest, PausedTransferHoldsThenResumesOrStops) {
    teststand::Route slow{200, pattern(40 * 1024)};
    slow.slicePause = 20ms;
    server.setRoute("/slow", slow);

    for (const bool stopIt : {false, true}) {
        RecordingSink sink;
        net::TransferGate gate;
        net::DownloadResult result;
        std::thread worker([&] { result = net::download(server.url("/slow"), sink, gate); });
        // Paused once the transfer runs, it is held at its next bytes.
        EXPECT_TRUE(waitFor([&] { return sink.received > 0; })) << "the transfer never began";
        // The first pause returns true and the second returns false, because the gate is already
        // closed.
        ASSERT_TRUE(gate.pause());
        EXPECT_FALSE(gate.pause()); // a second pause finds it held already
        const bool held = waitFor([&] { return gate.holding(); });
        EXPECT_TRUE(held) << "the transfer went on past a closed gate";
        const std::size_t heldAt = sink.received;
        // The server goes on sending meanwhile; none of it passes the gate.
        const std::size_t sent = server.bodyBytesSent("/slow");
        EXPECT_TRUE(server.waitForBodyBytes("/slow", std::min(sent + 2048, slow.body.size()), 10s));
        EXPECT_EQ(sink.received, heldAt) << "no bytes pass a closed gate";
        if (stopIt) {
            gate.stop();
        } else {
            gate.resume();
        }
        worker.join();
        if (stopIt) {
            // A stopped transfer reports Stopped and holds less than the whole body; a resumed one
            // completes with every byte.
            EXPECT_EQ(result.outcome, net::DownloadOutcome::Stopped);
            EXPECT_LT(sink.bytes.size(), slow.body.size());
        } else {
            EXPECT_EQ(result.outcome, net::DownloadOutcome::Complete) << result.error;
            EXPECT_EQ(sink.bytes, slow.body);
        }
    }
}

// 4096 bytes sent 1024 at a time with 3 s between slices, against a 1 s stall limit, so the gap
// after the first slice ends the download.
TEST_F(UpdateCheckTest, StalledTransferEndsAsNetworkError) {
    teststand::Route stall{200, pattern(4096)};
    stall.slice = 1024;
    stall.slicePause = 3s;
    server.setRoute("/stall", stall);
    RecordingSink sink;
    net::TransferGate gate;
    net::DownloadOptions options;
    options.stallTimeoutSeconds = 1;
    EXPECT_EQ(net::download(server.url("/stall"), sink, gate, options).outcome,
              net::DownloadOutcome::NetworkError);
}

// Manifests that are not the documented shape are never an update, in either program.
struct MalformedCase {
    const char* name;
    std::string body;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedManifestTest : public UpdateCheckTest,
                              public ::testing::WithParamInterface<MalformedCase> {};

// Both the full check and the version-only overload must treat each body as no update.
TEST_P(MalformedManifestTest, CountsAsInformationNotGot) {
    server.setRoute(update::kManifestPath, {200, GetParam().body});
    EXPECT_EQ(update::checkForUpdate("Kestrova", "1.0.0.1", server.hostAndPort()).status,
              update::CheckStatus::Malformed);
    EXPECT_FALSE(update::newVersionAvailable("1.0.0.1", server.hostAndPort()));
}

// LineBreakInVersion passes "\\n", so the manifest holds the JSON escape \n and the parsed version
// contains a line break. Garbage gives its length of 5 explicitly, so the bytes are taken as
// written. VersionIsNumber gives Nversion as a JSON number instead of a string.
INSTANTIATE_TEST_SUITE_P(
    Hostile, MalformedManifestTest,
    ::testing::Values(
        MalformedCase{"Html", "<html><body>Update server</body></html>"},
        // An equal version behind a byte-order mark is no update either.
        MalformedCase{"ByteOrderMark", "\xEF\xBB\xBF" + manifestWith("Kestrova", "1.0.0.1")},
        MalformedCase{"LineBreakInVersion", manifestWith("Kestrova", "1.0.0.2\\n[Basic]")},
        MalformedCase{"LongerThanKestrovaKeeps", manifestWith("Kestrova", "1.0.0.2.3.4.5.6.7.8.9")},
        MalformedCase{"VersionIsNumber", R"({"Kestrova":[{"Nversion":1002}]})"},
        MalformedCase{"Garbage", std::string("\x01\x02\xff{{", 5)}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        return std::string(info.param.name);
    });

// With a deployed key only a manifest whose signature verifies counts.
class SignedManifestTest : public UpdateCheckTest {
protected:
    // Each test gets a new key and the manifest, but no signature route until serveSignatureOf
    // adds one.
    void SetUp() override {
        UpdateCheckTest::SetUp();
        auto made = update::makeSigningKey();
        ASSERT_TRUE(made);
        key = *made;
        server.setRoute(update::kManifestPath, {200, manifest});
    }
    update::CheckStatus check() {
        // The source pairs the server with the deployed public key; the third field is left empty.
        return update::checkForUpdate(
                   "Kestrova", "1.0.0.1",
                   update::UpdateSource{server.hostAndPort(), key.publicKeyBase64, {}})
            .status;
    }
    // The signature is served beside the manifest under kManifestPath plus kSignatureSuffix,
    // followed by a newline.
    void serveSignatureOf(const std::string& bytes, const update::SigningKey& by) {
        server.setRoute(std::string(update::kManifestPath) + update::kSignatureSuffix,
                        {200, *update::signMessage(bytes, by.privatePem) + "\n"});
    }
    const std::string manifest = manifestWith("Kestrova", "1.0.0.2");
    update::SigningKey key;
};

TEST_F(SignedManifestTest, OnlyAVerifiedManifestIsOpened) {
    // The manifest alone, with no signature route, is not opened.
    EXPECT_EQ(check(), update::CheckStatus::OpenFailed) << "no signature beside it";
    serveSignatureOf(manifest, key);
    EXPECT_EQ(check(), update::CheckStatus::UpdateAvailable);
    EXPECT_TRUE(update::newVersionAvailable(
        "1.0.0.1", update::UpdateSource{server.hostAndPort(), key.publicKeyBase64, {}}));

    // A signature over the manifest plus one space, over the same bytes with another key, or a
    // plain text all fail in the same way as a missing signature.
    serveSignatureOf(manifest + " ", key);
    EXPECT_EQ(check(), update::CheckStatus::OpenFailed) << "signature of other bytes";
    serveSignatureOf(manifest, *update::makeSigningKey());
    EXPECT_EQ(check(), update::CheckStatus::OpenFailed) << "signed by another key";
    server.setRoute(std::string(update::kManifestPath) + update::kSignatureSuffix,
                    {200, "not a signature"});
    EXPECT_EQ(check(), update::CheckStatus::OpenFailed);
    EXPECT_FALSE(update::newVersionAvailable(
        "1.0.0.1", update::UpdateSource{server.hostAndPort(), key.publicKeyBase64, {}}));
}

// With a key, a signed manifest offers only a later release, in both programs, and the
// updater's entry must pin its installer.
struct SignedRuleCase {
    const char* name;
    const char* product;
    const char* newest;
    const char* installed;
    bool pinned; // "Size" and "SHA256" given
    update::CheckStatus status;
};

void PrintTo(const SignedRuleCase& c, std::ostream* os) {
    *os << c.name;
}

class SignedRuleTest : public SignedManifestTest,
                       public ::testing::WithParamInterface<SignedRuleCase> {};

// pins adds "Size":10 and a SHA256 of 64 'a' characters. The body has no "Version" field, and the
// signature covers exactly these bytes.
TEST_P(SignedRuleTest, OffersOnlyALaterPinnedRelease) {
    const SignedRuleCase& c = GetParam();
    const std::string pins =
        c.pinned ? R"(,"Size":10,"SHA256":")" + std::string(64, 'a') + "\"" : std::string();
    const std::string body = "{\"" + std::string(c.product) + R"(":[{"Nversion":")" + c.newest +
                             R"(","Update_URL":"http://127.0.0.1/x")" + pins + "}]}";
    server.setRoute(update::kManifestPath, {200, body});
    serveSignatureOf(body, key);
    const update::UpdateSource source{server.hostAndPort(), key.publicKeyBase64, {}};
    EXPECT_EQ(update::checkForUpdate(c.product, c.installed, source).status, c.status);
    // Without the key the same manifest follows the rule of differing texts.
    const bool differs = std::string(c.newest) != c.installed;
    EXPECT_EQ(update::checkForUpdate(c.product, c.installed, server.hostAndPort()).status,
              differs ? update::CheckStatus::UpdateAvailable : update::CheckStatus::UpToDate);
}

using update::CheckStatus;

INSTANTIATE_TEST_SUITE_P(
    Signed, SignedRuleTest,
    ::testing::Values(SignedRuleCase{"Later", "Palomine", "1.0.0.10", "1.0.0.9", true,
                                     CheckStatus::UpdateAvailable},
                      SignedRuleCase{"Same", "Palomine", "1.0.0.1", "1.0.0.1", true,
                                     CheckStatus::UpToDate},
                      SignedRuleCase{"ReplayedOlder", "Palomine", "1.0.0.0", "1.0.0.1", true,
                                     CheckStatus::UpToDate},
                      SignedRuleCase{"FirstRecord", "Palomine", "1.0.0.2", "", true,
                                     CheckStatus::UpdateAvailable},
                      SignedRuleCase{"NotDottedNumbers", "Palomine", "1.0.0.2-rc", "1.0.0.1", true,
                                     CheckStatus::Malformed},
                      SignedRuleCase{"InstallerNotPinned", "Palomine", "1.0.0.2", "1.0.0.1", false,
                                     CheckStatus::Malformed},
                      // Kestrova fetches no installer, but is not rolled back either.
                      SignedRuleCase{"KestrovaReplayedOlder", "Kestrova", "1.0.0.0", "1.0.0.1",
                                     false, CheckStatus::UpToDate},
                      SignedRuleCase{"KestrovaLater", "Kestrova", "1.0.0.2", "1.0.0.1", false,
                                     CheckStatus::UpdateAvailable}),
    [](const ::testing::TestParamInfo<SignedRuleCase>& info) {
        return std::string(info.param.name);
    });

// https with a test CA made for this run.
class HttpsTest : public ::testing::Test {
protected:
    // The folder name carries the process id, so test processes running at the same time each get
    // their own CA files. The certificates are made once for the suite.
    static void SetUpTestSuite() {
        folder = std::filesystem::temp_directory_path() /
                 ("kestrova-https-" + std::to_string(::getpid()));
        certs = testcerts::make(folder);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    // Each test stops at once if the suite could not make its certificates.
    void SetUp() override { ASSERT_TRUE(certs.made) << "openssl could not make the test CA"; }
    static inline std::filesystem::path folder;
    static inline testcerts::Certificates certs;
};

// One TLS server with a certificate from the test CA serves both the manifest and an installer.
// The CA file goes into the UpdateSource's third field and into DownloadOptions::caFile, and the
// key field is empty.
TEST_F(HttpsTest, TrustedCertificateServesManifestAndInstaller) {
    teststand::TestHttpServer tls;
    ASSERT_TRUE(tls.startTls(certs.serverCert, certs.serverKey, 60s));
    tls.setRoute(update::kManifestPath, {200, manifestWith("Kestrova", "1.0.0.2")});
    tls.setRoute("/setup.exe", body(3000));
    const update::UpdateSource source{tls.origin(), "", certs.caFile};
    EXPECT_EQ(tls.origin().rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_EQ(update::checkForUpdate("Kestrova", "1.0.0.1", source).status,
              update::CheckStatus::UpdateAvailable);
    EXPECT_TRUE(update::newVersionAvailable("1.0.0.1", source));

    RecordingSink sink;
    net::TransferGate gate;
    net::DownloadOptions options;
    options.caFile = certs.caFile;
    EXPECT_EQ(net::download(tls.url("/setup.exe"), sink, gate, options).outcome,
              net::DownloadOutcome::Complete);
    EXPECT_EQ(sink.bytes, pattern(3000));
    // Without the test CA the same server is a stranger.
    EXPECT_EQ(update::checkForUpdate("Kestrova", "1.0.0.1", tls.origin()).status,
              update::CheckStatus::OpenFailed);
}

// A self-signed certificate is refused even with the test CA supplied, and the download never
// reaches begin.
TEST_F(HttpsTest, SelfSignedCertificateIsRefused) {
    teststand::TestHttpServer tls;
    ASSERT_TRUE(tls.startTls(certs.selfSignedCert, certs.selfSignedKey, 60s));
    tls.setRoute(update::kManifestPath, {200, manifestWith("Kestrova", "1.0.0.2")});
    tls.setRoute("/setup.exe", body(3000));
    EXPECT_EQ(update::checkForUpdate("Kestrova", "1.0.0.1",
                                     update::UpdateSource{tls.origin(), "", certs.caFile})
                  .status,
              update::CheckStatus::OpenFailed);
    RecordingSink sink;
    net::TransferGate gate;
    net::DownloadOptions options;
    options.caFile = certs.caFile;
    EXPECT_EQ(net::download(tls.url("/setup.exe"), sink, gate, options).outcome,
              net::DownloadOutcome::NetworkError);
    EXPECT_FALSE(sink.begun);
}

// One byte every 50 ms would take about 205 s for 4096 bytes. Against a 2 s slow window the
// download must end as too slow, well under 10 s.
TEST_F(UpdateCheckTest, TrickleEndsAsNetworkError) {
    teststand::Route trickle{200, pattern(4096)};
    trickle.slice = 1;
    trickle.slicePause = 50ms; // about 20 bytes a second
    server.setRoute("/trickle", trickle);
    RecordingSink sink;
    net::TransferGate gate;
    net::DownloadOptions options;
    options.slowWindowSeconds = 2;
    const auto started = std::chrono::steady_clock::now();
    const auto r = net::download(server.url("/trickle"), sink, gate, options);
    EXPECT_EQ(r.outcome, net::DownloadOutcome::NetworkError);
    EXPECT_EQ(r.error, "the transfer was too slow");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// 60 KiB with 20 ms pauses, with a 1 s slow window and a 1 s stall limit. A hold longer than both
// must not count against either, so the resumed download completes.
TEST_F(UpdateCheckTest, TimeHeldByAQuestionIsNotSlow) {
    teststand::Route steady{200, pattern(60 * 1024)};
    steady.slicePause = 20ms; // about 50 KiB a second while it runs
    server.setRoute("/steady", steady);
    RecordingSink sink;
    net::TransferGate gate;
    net::DownloadOptions options;
    options.slowWindowSeconds = 1;
    options.stallTimeoutSeconds = 1;
    net::DownloadResult result;
    std::thread worker([&] { result = net::download(server.url("/steady"), sink, gate, options); });
    EXPECT_TRUE(waitFor([&] { return sink.received > 0; })) << "the transfer never began";
    gate.pause();
    EXPECT_TRUE(waitFor([&] { return gate.holding(); }));
    // The hold itself is what the transfer's clocks must leave out, so it has to last longer
    // than their limits: its length is the case, not a wait for something to happen.
    const auto heldSince = std::chrono::steady_clock::now();
    // waitFor's result is not checked: its 10 s default exceeds the 1.25 s hold, so it returns
    // once the hold has lasted long enough.
    waitFor([&] {
        return std::chrono::steady_clock::now() - heldSince >
               std::chrono::seconds(options.stallTimeoutSeconds) + 250ms;
    });
    gate.resume();
    worker.join();
    EXPECT_EQ(result.outcome, net::DownloadOutcome::Complete) << result.error;
}

// A server that takes the connection and never answers: closing the program must not wait
// for the check's 30-second time-out.
TEST(UpdateCheckCancel, SilentServerIsLeftWhenCancelled) {
    // sin_port stays 0 from the zeroed address, so bind takes a free port, which getsockname then
    // reads back for the host string.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0); // the kernel completes the handshake; nobody reads
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    std::atomic<bool> cancel{false};
    // poll reports the listening socket readable once a connection is queued. cancel is set then,
    // or after 10 s if none arrives.
    std::thread canceller([&] {
        // Cancelled once the check's connection waits in the queue for an answer.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10000);
        cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    // The check is handed the cancel flag and must return false. It must do so in under 5 s, well
    // short of its 30 s time-out.
    EXPECT_FALSE(update::newVersionAvailable("1.0.0.1", host, &cancel));
    const auto took = std::chrono::steady_clock::now() - started;
    canceller.join();
    ::close(fd);
    EXPECT_LT(took, 5s);
}

} // namespace
