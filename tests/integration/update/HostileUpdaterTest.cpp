// The updater's window against hostile servers and a hostile download folder: what the user
// sees, whether an installer runs, and whether "appver" changes.
#include "tests/integration/update/TestCertificates.h"
#include "tests/integration/update/UpdaterHarness.h"
#include "update/Signature.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QKeyEvent>
#include <QProgressBar>
#include <QThread>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using harness::UpdaterFixture;
namespace text = fresnaro::text;

// Root passes over permission bits. While one of these lives, the calling thread (and the
// threads it starts) obeys them like any other user, so a read-only folder is read-only.
class ObeyPermissions {
public:
    // Does nothing unless the effective user is root. For root it lowers capabilities of the
    // calling thread only, which is why the folder is made read-only and this object is built on
    // the thread that then runs the window.
    ObeyPermissions() {
        if (::geteuid() != 0) {
            return;
        }
        // Version 3 of the header makes the kernel read and write two data structs, one for
        // capability bits 0–31 and one for 32–63, which is why saved_ and lowered have two
        // elements.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        // If reading the current sets fails, active_ stays false and the destructor leaves the
        // thread alone.
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        // Each of the three capabilities has a number below 32, so only the first word needs
        // masking. Only the effective set is cleared; the permitted set keeps them, which lets the
        // destructor raise them again.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        // active_ is true only when lowering succeeded, so the destructor restores exactly what it
        // saw.
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    // Puts back the effective set saved in the constructor, so root regains its override when the
    // last owner releases this object.
    ~ObeyPermissions() {
        if (active_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }

private:
    __user_cap_header_struct header_{};
    // The capability words read by the constructor, kept unchanged for the restore.
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// The arrangements of the cases reach into the fixture, so everything here is public.
class HostileFixture : public UpdaterFixture {
public:
    using UpdaterFixture::dir;
    using UpdaterFixture::marker;
    using UpdaterFixture::onOpen;
    using UpdaterFixture::paths;
    using UpdaterFixture::server;

    // Made once for the whole suite. The folder name carries the process id so that test processes
    // running at the same time do not share certificate files.
    static void SetUpTestSuite() {
        certFolder = std::filesystem::temp_directory_path() /
                     ("fresnaro-https-" + std::to_string(::getpid()));
        certs = testcerts::make(certFolder);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(certFolder); }
    // Cases make the installer's folder and the profiles folder read-only. Giving the owner read,
    // write and search again before the base teardown keeps those modes from outliving the case.
    void TearDown() override {
        const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QFile::setPermissions(palomine(), owner);
        QFile::setPermissions(paths.programFolder + QStringLiteral("/profiles"), owner);
        UpdaterFixture::TearDown();
    }

    // The maker's folder of this user below the temporary folder.
    QString kavri() const {
        // One folder per effective user. For example, euid 1000 gives tempFolder/Kavri-1000.
        return paths.tempFolder + QStringLiteral("/Kavri-%1").arg(::geteuid());
    }
    QString palomine() const { return kavri() + QStringLiteral("/Palomine"); }
    QString installerAtPath() const { return palomine() + QStringLiteral("/update.exe"); }
    // The installer script that writes the marker, padded to exactly `size` bytes, so a size and
    // hash can be pinned in advance.
    std::string installerBytes(std::size_t size) const {
        return harness::installerScript(marker, size);
    }
    static std::string sha256Of(const std::string& bytes) {
        return QCryptographicHash::hash(QByteArray::fromStdString(bytes),
                                        QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    }
    // A manifest for `newest` whose entry gets `extra` members.
    std::string manifest(const std::string& extra = {}, const std::string& origin = {},
                         const std::string& newest = "1.0.0.2") const {
        // An empty origin points the URL at the plain-http test server, and a given origin points
        // it at another server such as the TLS one.
        const std::string base = origin.empty() ? "http://" + server.hostAndPort() : origin;
        return R"({"Palomine":[{"Version":"v","Nversion":")" + newest + R"(","Update_URL":")" +
               base + R"(/setup.exe")" + extra + "}]}";
    }
    // The "Size" and "SHA256" members that pin the installer of `size` bytes.
    std::string pins(std::size_t size) const {
        // For size 2000 this yields `,"Size":2000,"SHA256":"<hex>"`, where the hex is the
        // lower-case SHA-256 of installerBytes(2000), ready to be passed as manifest()'s `extra`.
        return R"(,"Size":)" + std::to_string(size) + R"(,"SHA256":")" +
               sha256Of(installerBytes(size)) + "\"";
    }
    void serveManifestText(const std::string& body) {
        server.setRoute(update::kManifestPath, {200, body});
    }
    // A victim file outside the download folder that a followed link would overwrite or run.
    QString makeVictim() {
        // The victim lies in the test folder, outside the per-user download folder, and holds a
        // 10-byte installer script so that running it would also be seen through the marker.
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QFile f(victim);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(harness::installerScript(marker, 10)));
        f.close();
        return victim;
    }
    QByteArray read(const QString& path) const {
        QFile f(path);
        // A file that cannot be opened reads as empty, so a missing or emptied victim compares
        // unequal to its non-empty earlier content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Shared by every case of the suite and built in SetUpTestSuite.
    static inline std::filesystem::path certFolder;
    static inline testcerts::Certificates certs;
    // Set only by cases that need a TLS server, and kept alive through the run.
    std::unique_ptr<teststand::TestHttpServer> tls;
    std::function<void()> afterRun; // further checks of a case
};

struct HostileCase {
    const char* name;
    std::function<void(HostileFixture&)> arrange;
    const char* message; // the one box shown, or nullptr
    bool installerRuns;
    const char* appverAfter;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileUpdaterTest : public HostileFixture,
                           public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileUpdaterTest, EndsSafely) {
    // Steps run in a fixed order: the case arranges, the window runs for up to 30 s, then the box,
    // installer and appver expectations are checked, and last the case's own checks.
    const HostileCase& c = GetParam();
    setInstalled("1.0.0.1");
    serveInstaller(2000);
    c.arrange(*this);

    ASSERT_NE(run(30000), -1) << "the window did not end";

    if (c.message == nullptr) {
        // gtest streams the message only on failure, so front() is reached only when shown is not
        // empty.
        EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
    } else {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text.toStdString(), c.message);
    }
    // A case that expects a run waits for it through installerRan. One that expects none asks
    // installerStarted, which must answer false.
    EXPECT_EQ(c.installerRuns ? installerRan() : installerStarted(), c.installerRuns);
    EXPECT_EQ(installed(), c.appverAfter);
    if (afterRun) {
        afterRun();
    }
}

// The arrangements below read as `a(f).member`.
HostileFixture& a(HostileFixture& f) {
    // Returns its argument unchanged. It exists only so that the arrangements read the way the
    // comment above says.
    return f;
}

// Short names for the expected box texts used in the table below.
const char* const kUnreachable = text::kManifestUnreachable;
const char* const kInternet = text::kInternetFailed;
const char* const kRunFailed = text::kRunFailed;
const char* const kNewest = text::kNewest;

// A manifest served with a deployed key; by default signed, naming 1.0.0.2 and pinning the
// 2000-byte installer.
struct Signing {
    // A default Signing{} gives the good case: signed, over the exact bytes, pinned, naming
    // 1.0.0.2.
    bool signature = true;    // a signature lies beside the manifest
    bool ofTheseBytes = true; // it signs the manifest's exact bytes
    bool pinned = true;       // the entry carries "Size" and "SHA256"
    const char* newest = "1.0.0.2";
};

void signedManifest(HostileFixture& f, const Signing& s) {
    auto& x = a(f);
    // A fresh key pair per case. Only its public half is deployed, through paths.updateKey.
    const auto key = update::makeSigningKey();
    ASSERT_TRUE(key);
    x.paths.updateKey = key->publicKeyBase64;
    // With pinned false the entry carries no Size and no SHA256.
    const std::string body = x.manifest(s.pinned ? x.pins(2000) : std::string(), {}, s.newest);
    x.serveManifestText(body);
    if (s.signature) {
        // Signing the body plus a trailing newline gives a signature that is valid, but for bytes
        // that differ by one from what is served.
        const std::string signedBytes = s.ofTheseBytes ? body : body + "\n";
        // The signature is served at the manifest's own path plus the suffix.
        x.server.setRoute(std::string(update::kManifestPath) + update::kSignatureSuffix,
                          {200, *update::signMessage(signedBytes, key->privatePem)});
    }
}

void httpsServer(HostileFixture& f, bool trusted) {
    auto& x = a(f);
    ASSERT_TRUE(x.certs.made);
    x.tls = std::make_unique<teststand::TestHttpServer>();
    // Both servers are checked against the same CA file set below. Only the trusted one has a
    // certificate issued from that CA, so the CA file alone decides the outcome.
    ASSERT_TRUE(trusted ? x.tls->startTls(x.certs.serverCert, x.certs.serverKey, 60s)
                        : x.tls->startTls(x.certs.selfSignedCert, x.certs.selfSignedKey, 60s));
    // The manifest's URL takes the TLS origin, so the installer also comes over TLS.
    x.tls->setRoute(update::kManifestPath, {200, x.manifest({}, x.tls->origin())});
    x.tls->setRoute("/setup.exe", {200, x.installerBytes(2000)});
    x.paths.updateHost = x.tls->origin();
    x.paths.caFile = x.certs.caFile;
}

// Replaces the installer with a link to a victim file while the download runs.
void plantLinkDuringDownload(HostileFixture& f) {
    auto& x = a(f);
    x.serveManifestText(x.manifest());
    // 61440 bytes with a 10 ms pause per slice, so the download lasts long enough for the link to
    // be planted mid-transfer.
    teststand::Route slow{200, x.installerBytes(60 * 1024)};
    slow.slicePause = 10ms;
    x.server.setRoute("/setup.exe", slow);
    const QString victim = x.makeVictim();
    const QByteArray before = x.read(victim);
    // Runs when the window opens, the only point where its progress bar can be reached.
    x.onOpen = [&x, victim](fresnaro::CDravonelSoftwareUpdateDlg& d) {
        auto* bar = qobject_cast<QProgressBar*>(d.control(fresnaro::kProgressId));
        // Planted once the first bytes are in the file, with most of the installer to come.
        QObject::connect(bar, &QProgressBar::valueChanged, &d,
                         [&x, victim, planted = false](int value) mutable {
                             // `planted` makes the swap happen only once, on the first value above
                             // zero, so later progress steps do not try to remove the link.
                             if (value > 0 && !planted) {
                                 planted = true;
                                 ASSERT_TRUE(QFile::remove(x.installerAtPath()));
                                 ASSERT_TRUE(QFile::link(victim, x.installerAtPath()));
                             }
                         });
    };
    // The victim's bytes from before the run must still be there, and the case also expects a run
    // failure and no installer run.
    x.afterRun = [&x, victim, before] {
        EXPECT_EQ(x.read(victim), before) << "the link's target was written";
    };
}

// A 100-byte file lies at the installer's path inside a folder that allows only read and search.
// The updater can then neither remove nor replace it, and the case expects an internet error with
// the file left in place.
void staleInstallerInReadOnlyFolder(HostileFixture& f) {
    auto& x = a(f);
    x.serveManifestText(x.manifest());
    QDir().mkpath(x.palomine());
    QFile stale(x.installerAtPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray::fromStdString(x.installerBytes(100)));
    stale.close();
    stale.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(x.palomine(), QFile::ReadOwner | QFile::ExeOwner);
    // The shared pointer is captured by afterRun, so permissions stay enforced through the run and
    // its checks and are restored only when afterRun is destroyed with the fixture.
    auto obey = std::make_shared<ObeyPermissions>();
    x.afterRun = [obey, &x] {
        EXPECT_TRUE(QFile::exists(x.installerAtPath())) << "the folder was not read-only";
    };
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileUpdaterTest,
    ::testing::Values(
        // Manifests that are not the documented shape.
        HostileCase{
            "HtmlManifest",
            [](HostileFixture& f) { a(f).serveManifestText("<html><body>Welcome</body></html>"); },
            kUnreachable, false, "1.0.0.1"},
        HostileCase{"ByteOrderMarkEqualVersion",
                    [](HostileFixture& f) {
                        // The case expects a manifest-unreachable box and no change to appver.
                        a(f).serveManifestText(
                            "\xEF\xBB\xBF"
                            R"({"Palomine":[{"Nversion":"1.0.0.1","Update_URL":"x"}]})");
                    },
                    kUnreachable, false, "1.0.0.1"},
        HostileCase{
            "LineBreakInVersion",
            [](HostileFixture& f) {
                // The version holds line breaks and text shaped like an ini section and key.
                a(f).serveManifestText(
                    R"({"Palomine":[{"Nversion":"1.0.0.2\n[evil]\nappver=1","Update_URL":"x"}]})");
                a(f).afterRun = [&f] {
                    EXPECT_FALSE(
                        a(f).read(a(f).paths.programFolder + QStringLiteral("/profiles/config.ini"))
                            .contains("evil"));
                };
            },
            kUnreachable, false, "1.0.0.1"},
        HostileCase{"VersionLongerThanKept",
                    [](HostileFixture& f) {
                        // 260 digits with no Update_URL. The case expects the manifest to be
                        // refused rather than cut short.
                        a(f).serveManifestText(R"({"Palomine":[{"Nversion":")" +
                                               std::string(260, '2') + R"("}]})");
                    },
                    kUnreachable, false, "1.0.0.1"},
        // The installer is checked against what the manifest announces.
        HostileCase{"SizeAndHashMatch",
                    [](HostileFixture& f) {
                        // Size is given here as a JSON string, not a number. The case still
                        // expects a match, a run, and appver 1.0.0.2.
                        const std::string bytes = a(f).installerBytes(2000);
                        a(f).serveManifestText(a(f).manifest(R"(,"Size":"2000","SHA256":")" +
                                                             a(f).sha256Of(bytes) + "\""));
                    },
                    nullptr, true, "1.0.0.2"},
        HostileCase{
            "SizeMismatch",
            [](HostileFixture& f) { a(f).serveManifestText(a(f).manifest(R"(,"Size":1999)")); },
            kInternet, false, "1.0.0.1"},
        HostileCase{"HashMismatch",
                    [](HostileFixture& f) {
                        // The hash belongs to other bytes, so only the hash check can stop the
                        // run.
                        a(f).serveManifestText(a(f).manifest(
                            R"(,"SHA256":")" + a(f).sha256Of("another installer") + "\""));
                    },
                    kInternet, false, "1.0.0.1"},
        HostileCase{"TruncatedCloseDelimitedBody",
                    [](HostileFixture& f) {
                        // Pinning the size to 2000 lets a body that ends at 1000 bytes be told
                        // apart from a complete one.
                        a(f).serveManifestText(a(f).manifest(R"(,"Size":2000)"));
                        teststand::Route cut{200, a(f).installerBytes(2000)};
                        // With no length sent, the body ends when the connection closes, so the
                        // cut after 1000 bytes looks like a normal end.
                        cut.noLength = true;
                        cut.cutAfter = 1000;
                        a(f).server.setRoute("/setup.exe", cut);
                    },
                    kInternet, false, "1.0.0.1"},
        // A deployed key makes the signature beside the manifest mandatory.
        HostileCase{"SignedPinnedManifest", [](HostileFixture& f) { signedManifest(f, {}); },
                    nullptr, true, "1.0.0.2"},
        HostileCase{"SignatureMissing",
                    [](HostileFixture& f) { signedManifest(f, {.signature = false}); },
                    kUnreachable, false, "1.0.0.1"},
        HostileCase{"SignatureOfOtherBytes",
                    [](HostileFixture& f) { signedManifest(f, {.ofTheseBytes = false}); },
                    kUnreachable, false, "1.0.0.1"},
        // A signature cannot tell a replayed old manifest from a current one: with a key only
        // a later release is installed.
        HostileCase{"SignedReplayOfOlderRelease",
                    [](HostileFixture& f) { signedManifest(f, {.newest = "1.0.0.0"}); }, kNewest,
                    false, "1.0.0.1"},
        // A signed manifest must pin what it makes the updater run.
        HostileCase{"SignedManifestWithoutPins",
                    [](HostileFixture& f) { signedManifest(f, {.pinned = false}); }, kUnreachable,
                    false, "1.0.0.1"},
        // https, verified.
        HostileCase{"HttpsTrustedCertificate", [](HostileFixture& f) { httpsServer(f, true); },
                    nullptr, true, "1.0.0.2"},
        HostileCase{"HttpsSelfSignedCertificate", [](HostileFixture& f) { httpsServer(f, false); },
                    kUnreachable, false, "1.0.0.1"},
        // A trickle of about 20 bytes a second ends as an internet error.
        HostileCase{"Trickle",
                    [](HostileFixture& f) {
                        // 4000 bytes at one byte per 50 ms would take about 200 s. That is far
                        // beyond the 2-second slow window and the 30 s the run may take, so only
                        // the slow-transfer rule can end this case in time.
                        a(f).serveManifestText(a(f).manifest());
                        teststand::Route trickle{200, a(f).installerBytes(4000)};
                        trickle.slice = 1;
                        trickle.slicePause = 50ms;
                        a(f).server.setRoute("/setup.exe", trickle);
                        a(f).paths.download.slowWindowSeconds = 2;
                    },
                    kInternet, false, "1.0.0.1"},
        // The download folder.
        HostileCase{"LinkAtInstallerPathBeforeStart",
                    [](HostileFixture& f) {
                        // A link to the victim is at the installer's path before the window opens.
                        // The case expects the download to succeed and run, without writing
                        // through the link.
                        auto& x = a(f);
                        x.serveManifestText(x.manifest());
                        QDir().mkpath(x.palomine());
                        const QString victim = x.makeVictim();
                        const QByteArray before = x.read(victim);
                        QFile::link(victim, x.installerAtPath());
                        x.afterRun = [&x, victim, before] {
                            // The victim is unchanged and a regular file stands at the path, so
                            // the link was replaced rather than followed.
                            EXPECT_EQ(x.read(victim), before);
                            EXPECT_FALSE(QFileInfo(x.installerAtPath()).isSymLink());
                        };
                    },
                    nullptr, true, "1.0.0.2"},
        HostileCase{"DanglingLinkAtInstallerPath",
                    [](HostileFixture& f) {
                        // The link points to a name that does not exist yet. Writing through it
                        // would create that file, which afterRun checks for.
                        auto& x = a(f);
                        x.serveManifestText(x.manifest());
                        QDir().mkpath(x.palomine());
                        const QString target = x.dir.filePath(QStringLiteral("created-by-link"));
                        QFile::link(target, x.installerAtPath());
                        x.afterRun = [target] { EXPECT_FALSE(QFile::exists(target)); };
                    },
                    nullptr, true, "1.0.0.2"},
        HostileCase{"LinkPlantedDuringDownload", plantLinkDuringDownload, kRunFailed, false,
                    "1.0.0.1"},
        HostileCase{"ReadOnlyFolderWithStaleInstaller", staleInstallerInReadOnlyFolder, kInternet,
                    false, "1.0.0.1"},
        HostileCase{"StaleInstallerAndNotFound",
                    [](HostileFixture& f) {
                        auto& x = a(f);
                        x.serveManifestText(x.manifest());
                        x.server.setRoute("/setup.exe", {404, "gone"});
                        // Planted after the window has cleared the folder.
                        x.onOpen = [&x](fresnaro::CDravonelSoftwareUpdateDlg&) {
                            // The file is 100 bytes and read-and-execute only, and the server
                            // answers 404. The case expects a run failure, not that this leftover
                            // is run.
                            QFile stale(x.installerAtPath());
                            stale.open(QIODevice::WriteOnly);
                            stale.write(QByteArray::fromStdString(x.installerBytes(100)));
                            stale.close();
                            stale.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
                        };
                    },
                    kRunFailed, false, "1.0.0.1"},
        HostileCase{"DownloadFolderIsALink",
                    [](HostileFixture& f) {
                        auto& x = a(f);
                        x.serveManifestText(x.manifest());
                        const QString elsewhere = x.dir.filePath(QStringLiteral("elsewhere"));
                        QDir().mkpath(elsewhere);
                        // The per-user folder itself is a link, so the case expects an internet
                        // error and the link's target left empty.
                        QFile::link(elsewhere, x.kavri());
                        x.afterRun = [elsewhere] { EXPECT_TRUE(QDir(elsewhere).isEmpty()); };
                    },
                    kInternet, false, "1.0.0.1"},
        // What another user made under a name shared by all users blocks nobody.
        HostileCase{"SharedNameTakenByAnotherUser",
                    [](HostileFixture& f) {
                        // The name without a user suffix is taken, but kavri() shows the updater's
                        // folder carries the euid, so the case expects a normal download and run.
                        auto& x = a(f);
                        x.serveManifestText(x.manifest());
                        const QString shared = x.paths.tempFolder + QStringLiteral("/Kavri");
                        // As root the folder is really created and handed to another owner.
                        // Otherwise a link stands in for a folder this user does not own.
                        if (::geteuid() == 0) {
                            QDir().mkpath(shared + QStringLiteral("/Palomine"));
                            ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 65534, 65534),
                                      0);
                        } else {
                            // Without root, another user's folder looks the same as a link.
                            const QString theirs = x.dir.filePath(QStringLiteral("theirs"));
                            QDir().mkpath(theirs);
                            ASSERT_TRUE(QFile::link(theirs, shared));
                        }
                    },
                    nullptr, true, "1.0.0.2"},
        HostileCase{"FolderOpenToOthersIsMadePrivate",
                    [](HostileFixture& f) {
                        auto& x = a(f);
                        x.serveManifestText(x.manifest());
                        QDir().mkpath(x.palomine());
                        // Qt's permission flags are hex digits per class, so 0x7777 sets read,
                        // write and execute for owner, user, group and others.
                        const auto all = QFileDevice::Permissions(0x7777);
                        QFile::setPermissions(x.palomine(), all);
                        QFile::setPermissions(x.kavri(), all);
                        x.afterRun = [&x] {
                            for (const QString& folder : {x.palomine(), x.kavri()}) {
                                struct stat st {};
                                // Both the product folder and its parent must end up with mode
                                // 0700, whatever they had before.
                                ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
                                EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
                            }
                        };
                    },
                    nullptr, true, "1.0.0.2"},
        // A manifest that names no release for the updater is information not got.
        HostileCase{"NullNewestVersion",
                    [](HostileFixture& f) {
                        // Nversion is null while a valid download URL is present, so the URL alone
                        // must not lead to a download.
                        a(f).serveManifestText(R"({"Palomine":[{"Version":"v","Nversion":null,)"
                                               R"("Update_URL":")" +
                                               a(f).server.url("/setup.exe") + "\"}]}");
                    },
                    kUnreachable, false, "1.0.0.1"},
        HostileCase{"NoEntryForTheUpdater",
                    [](HostileFixture& f) {
                        // Only an entry under another product's name is present.
                        a(f).serveManifestText(R"({"Kestrova":[{"Nversion":"1.0.0.2"}]})");
                    },
                    kUnreachable, false, "1.0.0.1"},
        // "appver" changes only when an installer starts.
        HostileCase{"EmptyInstaller",
                    [](HostileFixture& f) {
                        a(f).serveManifestText(a(f).manifest());
                        // A 200 answer with a zero-byte body must not be run and must not change
                        // appver.
                        a(f).server.setRoute("/setup.exe", {200, ""});
                    },
                    kRunFailed, false, "1.0.0.1"},
        HostileCase{"SettingsCannotBeWritten",
                    [](HostileFixture& f) {
                        auto& x = a(f);
                        x.serveManifestText(x.manifest());
                        // The settings file is made read-only and its folder read-and-search only,
                        // so appver cannot be written. The case expects the installer not to run
                        // either.
                        const QString profiles =
                            x.paths.programFolder + QStringLiteral("/profiles");
                        QFile::setPermissions(profiles + QStringLiteral("/config.ini"),
                                              QFile::ReadOwner);
                        QFile::setPermissions(profiles, QFile::ReadOwner | QFile::ExeOwner);
                        auto obey = std::make_shared<ObeyPermissions>();
                        // An empty check, kept only so that afterRun holds `obey` and permissions
                        // stay enforced through the run.
                        x.afterRun = [obey] {};
                    },
                    kRunFailed, false, "1.0.0.1"},
        // A failed download leaves no part of the installer behind.
        HostileCase{"PartialFileRemoved",
                    [](HostileFixture& f) {
                        auto& x = a(f);
                        x.serveManifestText(x.manifest());
                        // The body stops at 1500 of 3000 bytes, and afterRun requires the download
                        // folder to hold nothing afterwards.
                        teststand::Route cut{200, x.installerBytes(3000)};
                        cut.cutAfter = 1500;
                        x.server.setRoute("/setup.exe", cut);
                        x.afterRun = [&x] { EXPECT_TRUE(QDir(x.palomine()).isEmpty()); };
                    },
                    kInternet, false, "1.0.0.1"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A server that takes the request and never answers: the window goes on animating and Esc,
// Cancel or closing end it at once.
struct SilentCase {
    // `end` is how the window is asked to close: by key, by button or by closing.
    const char* name;
    std::function<void(fresnaro::CDravonelSoftwareUpdateDlg&)> end;
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class SilentServerTest : public UpdaterFixture, public ::testing::WithParamInterface<SilentCase> {};

// The manifest route takes the request and never answers, so the check stays in progress until the
// window is ended.
TEST_P(SilentServerTest, WindowStaysResponsiveAndEndsAtOnce) {
    setInstalled("1.0.0.1");
    teststand::Route silent;
    silent.silent = true;
    server.setRoute(update::kManifestPath, silent);
    QElapsedTimer sinceEnd;
    std::vector<QString> frames;
    // Both handlers hang on one 50 ms timer. Qt calls slots in the order they were connected, so
    // each tick first records a changed animation frame and then decides whether to end.
    onOpen = [&](fresnaro::CDravonelSoftwareUpdateDlg& d) {
        auto* animation = qobject_cast<QLabel*>(d.control(fresnaro::kAnimationId));
        auto* sample = new QTimer(&d);
        QObject::connect(sample, &QTimer::timeout, &d, [&frames, animation] {
            // Only changes are kept, so `frames` counts distinct steps of the animation, not
            // ticks.
            if (frames.empty() || frames.back() != animation->text()) {
                frames.push_back(animation->text());
            }
        });
        sample->start(50);
        // The window is asked to end once the server holds the check's request and the
        // animation has stepped on three frames since.
        QObject::connect(sample, &QTimer::timeout, &d,
                         [&, end = GetParam().end, atRequest = std::size_t(0)]() mutable {
                             // Set on the first tick after the server has seen the request.
                             // Because the recorder ran first, `frames` holds at least one entry,
                             // so atRequest becomes non-zero once set.
                             if (atRequest == 0 && server.hits(update::kManifestPath) > 0) {
                                 atRequest = frames.size();
                             }
                             // For example, if the request is first seen with 2 frames recorded,
                             // the window is ended once 5 are recorded. sinceEnd.isValid() keeps
                             // `end` from being called a second time.
                             if (atRequest > 0 && !sinceEnd.isValid() &&
                                 frames.size() >= atRequest + 3) {
                                 // The check must still be running when the window is ended, so
                                 // the end cuts into a live request.
                                 EXPECT_TRUE(d.checkRunning());
                                 sinceEnd.start();
                                 end(d);
                             }
                         });
    };
    // All three ways of ending must give Rejected, within 1000 ms of the end request, with no box
    // shown.
    ASSERT_EQ(run(20000), QDialog::Rejected);
    EXPECT_LT(sinceEnd.elapsed(), 1000);
    EXPECT_TRUE(shown.empty());
    // From the first frame on, the animation stepped on through the check.
    EXPECT_GE(frames.size(), 6u);
    // Exactly one request, so the check was not repeated while the window waited.
    EXPECT_EQ(server.hits(update::kManifestPath), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Updater, SilentServerTest,
    ::testing::Values(
        SilentCase{"Esc",
                   [](fresnaro::CDravonelSoftwareUpdateDlg& d) {
                       // Delivered synchronously to the window, as a user's Esc would be.
                       QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                       QApplication::sendEvent(&d, &esc);
                   }},
        SilentCase{"Cancel",
                   [](fresnaro::CDravonelSoftwareUpdateDlg& d) {
                       // Clicks the window's own Cancel button.
                       qobject_cast<QAbstractButton*>(d.control(fresnaro::kCancelId))->click();
                   }},
        SilentCase{"WindowClose", [](fresnaro::CDravonelSoftwareUpdateDlg& d) { d.close(); }}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// A server that sends the installer's first part and then nothing at all, keeping the
// connection open: Esc or closing the window ends it at once all the same, without waiting
// for the transfer's next sign of life. The transfer's own clock looks in about 200 ms after
// the last bytes and then once a second; the window is ended as soon as the stall has begun,
// so an end that waited for that clock would take well over the 100 ms allowed.
class StalledDownloadTest : public UpdaterFixture,
                            public ::testing::WithParamInterface<SilentCase> {};

// The server sends 1024 of 8192 bytes and then holds the connection open without sending more.
TEST_P(StalledDownloadTest, WindowEndsAtOnce) {
    setInstalled("1.0.0.1");
    serveManifest("1.0.0.2");
    teststand::Route stalled{200, harness::installerScript(marker, 8192)};
    stalled.stallAfter = 1024;
    server.setRoute("/setup.exe", stalled);
    // `ended` makes the end happen once. endTook stays -1 if the watch never fired, which the
    // first assertion after the run catches.
    bool ended = false;
    qint64 endTook = -1;
    onOpen = [&](fresnaro::CDravonelSoftwareUpdateDlg& d) {
        auto* bar = qobject_cast<QProgressBar*>(d.control(fresnaro::kProgressId));
        // The window is ended once the first part has arrived (the bar moves) and the server
        // reports that it holds still from then on.
        auto* watch = new QTimer(&d);
        QObject::connect(watch, &QTimer::timeout, &d, [&, bar] {
            // The window is ended only when the bar has moved and the server reports the stall, so
            // the end always lands during a stalled transfer.
            if (!ended && bar->value() > 0 && server.stalled("/setup.exe")) {
                ended = true;
                QElapsedTimer t;
                t.start();
                // Times only the end call itself. It must return within 100 ms, well under the
                // transfer's own check about 200 ms after the last bytes.
                GetParam().end(d);
                endTook = t.elapsed();
            }
        });
        // Polled every 10 ms, so the end follows the start of the stall closely.
        watch->start(10);
    };
    ASSERT_EQ(run(20000), QDialog::Rejected);
    ASSERT_GE(endTook, 0);
    EXPECT_LT(endTook, 100);
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(installerStarted());
    EXPECT_EQ(installed(), "1.0.0.1");
}

INSTANTIATE_TEST_SUITE_P(
    Updater, StalledDownloadTest,
    ::testing::Values(SilentCase{"Esc",
                                 [](fresnaro::CDravonelSoftwareUpdateDlg& d) {
                                     // The same synchronous Esc as in the silent-server cases.
                                     QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape,
                                                   Qt::NoModifier);
                                     QApplication::sendEvent(&d, &esc);
                                 }},
                      SilentCase{"WindowClose",
                                 [](fresnaro::CDravonelSoftwareUpdateDlg& d) { d.close(); }}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    harness::adoptOrphans();
    // The application is created before gtest reads its flags and lives until every test has run.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
