/*
 * Sets up a throwaway vsftpd or sshd for a test. Both constructors follow the same path: get the
 * shared local account, make an upload folder it owns, create keys or certificates, choose a port,
 * write a configuration naming all of these, then start the server and wait for it to answer. The
 * order matters, as each step's result goes into a later one. The account outlives the process and
 * is shared between test processes under a file lock, while the rest lives in the server object's
 * own temporary folder.
 */
#include "support/xfer_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace qen::test {

namespace {

constexpr const char* kAccount = "qenxfer";
constexpr const char* kAccountDir = "/var/lib/qen-tests/";

// The command goes through the shell, so callers can use pipes, && and redirections but must quote
// paths themselves. Any status other than 0 becomes an exception.
void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A file that cannot be opened gives an empty string, which TestXferAccount relies on when no
// password has been stored yet.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string RandomHex(size_t bytes) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string out;
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    // Each byte gives two digits, high half first: 0xA7 becomes "a7", so RandomHex(16) returns 32
    // characters.
    unsigned char c = static_cast<unsigned char>(in.get());
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool Connects(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The folder uploads go to: the test account's, inside a folder it may pass.
std::string AccountFolder(const TempDir& dir) {
  chmod(dir.path().c_str(), 0755);
  const std::string root = dir / "root/";
  mkdir(root.c_str(), 0755);
  // The server writes uploads with the account's rights, not root's, so the folder has to belong
  // to the account.
  if (const passwd* pw = getpwnam(kAccount)) chown(root.c_str(), pw->pw_uid, pw->pw_gid);
  return root;
}

}  // namespace

const XferAccount& TestXferAccount() {
  // Built on the first call and kept for the life of the process. A failure is kept too: later
  // calls return the same error without trying again.
  static const XferAccount account = [] {
    XferAccount a;
    if (geteuid() != 0) {
      a.error = "the encrypted delivery tests run as root (they add the local account " + std::string(kAccount) + ")";
      return a;
    }
    mkdir(kAccountDir, 0700);
    // Test processes run in parallel: one of them makes the account.
    int lock = open((std::string(kAccountDir) + "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks while another process is between here and the unlock. The check for the account must
    // be inside the lock, or two processes could both find it missing and both run useradd.
    flock(lock, LOCK_EX);
    try {
      const std::string pass_file = std::string(kAccountDir) + kAccount + ".pass";
      std::string pass = FileText(pass_file);
      const bool exists = getpwnam(kAccount) != nullptr;
      if (!exists)
        Run(std::string("useradd --system --no-create-home --home-dir /tmp --shell /bin/sh ") + kAccount);
      // 32 is the length RandomHex(16) produces. An existing account whose password file is
      // missing or cut short gets a new password, since the old one cannot be recovered.
      if (!exists || pass.size() != 32) {
        pass = RandomHex(16);
        Run("echo '" + std::string(kAccount) + ":" + pass + "' | chpasswd");
        int fd = open(pass_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, pass.data(), pass.size()) != static_cast<ssize_t>(pass.size()))
          throw std::runtime_error("cannot write " + pass_file);
        close(fd);
      }
      // Set only after every step has succeeded, because callers take an empty name as the sign of
      // failure.
      a.name = kAccount;
      a.password = pass;
    } catch (const std::exception& e) {
      a.error = e.what();
    }
    flock(lock, LOCK_UN);
    close(lock);
    return a;
  }();
  return account;
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is still 0 here, so the kernel picks a free port and getsockname reads back which
  // one.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

void ServerProcess::Start(const std::vector<std::string>& args, const std::string& log_file, int port) {
  // argv needs writable strings, so the arguments are copied. The copy must not change after its
  // pointers are taken.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added: stdout is already the log file here, so stderr joins it
  // and both share one file offset.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // posix_spawn does not search PATH, so args[0] has to be a full path. It returns the error
  // number itself rather than setting errno.
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + args[0] + " (is its package installed?)");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waiting ends when the port accepts, when the child has exited (WNOHANG keeps that check from
  // blocking) or at the deadline. The last two throw with the server's log in the message.
  while (!Connects(port)) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      if (pid_ > 0) Stop();
      pid_ = -1;
      throw std::runtime_error(args[0] + " did not start:\n" + FileText(log_file));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void ServerProcess::Stop() {
  StopProcess(pid_);
}

FtpsServer::FtpsServer() {
  const XferAccount& account = TestXferAccount();
  if (account.name.empty()) throw std::runtime_error(account.error);
  root_ = AccountFolder(dir_);
  // File names are appended to d directly, so the path has to end with a slash.
  const std::string d = dir_.path();
  for (const char* name : {"cert", "other"})
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
        " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" + d + name + ".key' -out '" + d + name +
        ".pem' >/dev/null 2>&1");
  const std::string empty = d + "empty";
  mkdir(empty.c_str(), 0755);
  port_ = FreeLoopbackPort();
  const std::string config = d + "vsftpd.conf";
  // background=NO keeps vsftpd as the spawned child, so pid_ stays the listening server.
  // require_ssl_reuse=NO admits clients that open a new TLS session for the data connection.
  WriteFile(config,
            "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port_) +
                "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                "pasv_enable=YES\npasv_address=127.0.0.1\nuserlist_enable=NO\npam_service_name=vsftpd\n"
                "secure_chroot_dir=" + empty + "\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                "ssl_enable=YES\nrsa_cert_file=" + d + "cert.pem\nrsa_private_key_file=" + d + "cert.key\n"
                "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=NO\n"
                "ssl_tlsv1=YES\nssl_sslv2=NO\nssl_sslv3=NO\ndelay_failed_login=0\n");
  chmod(config.c_str(), 0600);
  process_.Start({"/usr/sbin/vsftpd", config}, d + "vsftpd.log", port_);
}

SftpServer::SftpServer() {
  const XferAccount& account = TestXferAccount();
  if (account.name.empty()) throw std::runtime_error(account.error);
  root_ = AccountFolder(dir_);
  const std::string d = dir_.path();
  Run("ssh-keygen -q -t ed25519 -N '' -f '" + d + "host_key' && ssh-keygen -q -t ed25519 -N '' -f '" + d +
      "other_host_key' && ssh-keygen -q -t ed25519 -N '" + kKeyPassphrase + "' -f '" + d + "user_key'");
  // sshd reads this file with the rights of the account logging in, hence the mode that lets
  // others read it.
  Run("cp '" + d + "user_key.pub' '" + d + "authorized_keys' && chmod 644 '" + d + "authorized_keys'");
  mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
  // Chosen before the known hosts files are written, since their lines contain the port.
  port_ = FreeLoopbackPort();
  auto key_line = [&](const std::string& pub) {
    std::istringstream in(FileText(d + pub));
    std::string type, key;
    in >> type >> key;
    return "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + key + "\n";
  };
  WriteFile(known_hosts(), key_line("host_key.pub"));
  WriteFile(changed_known_hosts(), key_line("other_host_key.pub"));
  const std::string config = d + "sshd_config";
  // StrictModes no skips sshd's checks on the owner and mode of the key file and its parent
  // folders, which lie in a temporary folder here. ForceCommand limits every login to SFTP.
  WriteFile(config, "ListenAddress 127.0.0.1\nPort " + std::to_string(port_) + "\nHostKey " + d +
                        "host_key\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " + d +
                        "authorized_keys\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                        "PermitRootLogin no\nAllowUsers " + account.name +
                        "\nSubsystem sftp internal-sftp\nForceCommand internal-sftp\nLogLevel VERBOSE\n");
  // sshd must be started by its absolute path because it executes itself again. -D keeps it in the
  // foreground under pid_, and -e sends its log to stderr, which Start directs into the file Log()
  // reads.
  process_.Start({"/usr/sbin/sshd", "-D", "-e", "-f", config}, d + "sshd.log", port_);
}

}  // namespace qen::test
