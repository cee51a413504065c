#include <test_support/postgresql_server.hpp>

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace test_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuperuser = "aoa_admin";

fs::path program(const char* name) {
    return fs::path(AOA_PG_BIN_DIR) / name;
}

// The user that runs the server's programs when the tests run as root.
const passwd* unprivileged_user() {
    for (const char* name : {"postgres", "nobody"}) {
        if (const passwd* user = ::getpwnam(name)) return user;
    }
    return nullptr;
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::string> PostgresqlServer::unavailable() {
    if (!fs::exists(program("initdb")) || !fs::exists(program("pg_ctl"))) {
        return std::string("no PostgreSQL programs in ") + AOA_PG_BIN_DIR + " (run scripts/deps)";
    }
    if (::geteuid() == 0 && unprivileged_user() == nullptr) {
        return std::string(
            "running as root and no unprivileged user (postgres, nobody) to run "
            "PostgreSQL as");
    }
    return std::nullopt;
}

PostgresqlServer::PostgresqlServer(bool durable) : data_(folder_.path() / "data") {
    if (const auto why = unavailable()) throw std::runtime_error(*why);
    if (::geteuid() == 0) {
        const passwd* user = unprivileged_user();
        if (::chown(folder_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
            throw std::runtime_error("cannot hand the PostgreSQL folder to " +
                                     std::string(user->pw_name));
        }
    }
    run_as_owner({program("initdb").string(), "-D", data_.string(), "-U", kSuperuser,
                  "--auth-local=trust", "--auth-host=scram-sha-256", "--no-locale", "-E", "UTF8",
                  "--no-sync"});
    // A port found free may be taken before the server binds it: a few tries.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
        port_ = free_port();
        std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " +
                              folder_.path().string();
        if (!durable) options += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
        run_as_owner(
            {program("pg_ctl").string(), "-D", data_.string(), "-l",
             (folder_.path() / "server.log").string(), "-w", "-t", "60", "-o", options, "start"},
            false);
        started_ = fs::exists(data_ / "postmaster.pid");
    }
    if (!started_) {
        throw std::runtime_error("PostgreSQL did not start:\n" +
                                 read_file(folder_.path() / "server.log"));
    }
    admin("postgres", "CREATE ROLE " + user() + " LOGIN PASSWORD '" + password() + "'");
}

PostgresqlServer::~PostgresqlServer() {
    if (!started_) return;
    try {
        run_as_owner(
            {program("pg_ctl").string(), "-D", data_.string(), "-m", "immediate", "-w", "stop"},
            false);
    } catch (const std::exception&) {
    }
}

std::string PostgresqlServer::url(const std::string& database) const {
    return "postgresql://" + user() + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

void PostgresqlServer::create_database(const std::string& name) {
    admin("postgres", "CREATE DATABASE " + name + " OWNER " + user());
}

std::string PostgresqlServer::admin(const std::string& database, const std::string& sql) {
    const std::string conninfo = "host=" + folder_.path().string() +
                                 " port=" + std::to_string(port_) + " user=" + kSuperuser +
                                 " dbname=" + database;
    std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(conninfo.c_str()), PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error(std::string("admin connection: ") + PQerrorMessage(conn.get()));
    }
    std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(conn.get(), sql.c_str()), PQclear);
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
    }
    if (status == PGRES_TUPLES_OK && PQntuples(result.get()) > 0 && PQnfields(result.get()) > 0) {
        return PQgetvalue(result.get(), 0, 0);
    }
    return "";
}

void PostgresqlServer::run_as_owner(const std::vector<std::string>& argv, bool check) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const passwd* user = ::geteuid() == 0 ? unprivileged_user() : nullptr;
    const uid_t uid = user ? user->pw_uid : 0;
    const gid_t gid = user ? user->pw_gid : 0;
    const std::string log = (folder_.path() / "programs.log").string();
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0 && user) (void)::fchown(out, uid, gid);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (out >= 0) ::close(out);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (check && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        throw std::runtime_error(argv[0] + " failed:\n" + read_file(log));
    }
}

}  // namespace test_support
