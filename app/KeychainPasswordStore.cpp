#include "app/KeychainPasswordStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>
#include <utility>

namespace brisvel {

namespace {

const QString kService = QStringLiteral("Brisvel");

// Asked on a connection of its own to the bus the environment names, closed after the answer: the
// process's shared session connection stays open for the rest of the run and keeps the first bus
// it saw. Any Secret Service answers the standard ping; one the bus can activate is started by it.
bool SecretServiceAnswers(std::chrono::milliseconds timeLimit) {
    const QString name = QStringLiteral("brisvel-secret-service-check");
    bool answers = false;
    {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QDBusConnection bus =
            address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                              : QDBusConnection::connectToBus(QString::fromLocal8Bit(address), name);
        if (bus.isConnected()) {
            const QDBusMessage ping = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
            answers = bus.call(ping, QDBus::Block, static_cast<int>(timeLimit.count())).type() ==
                      QDBusMessage::ReplyMessage;
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answers;
}

QString Escaped(QString text) {
    return text.replace(QLatin1Char('%'), QLatin1String("%25"))
        .replace(QLatin1Char('@'), QLatin1String("%40"));
}

QString TokenEscaped(const QString& text) {
    return Escaped(text).replace(QLatin1Char(':'), QLatin1String("%3A"));
}

template <typename JobType> std::unique_ptr<JobType> MakeJob(const QString& key) {
    auto job = std::make_unique<JobType>(kService);
    // Deleted by its owner once it has answered; see Run for one that never does.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// A job the keyring has not answered deletes itself whenever it ends (see Run).
void LetGo(std::unique_ptr<QKeychain::Job> job) {
    static_cast<void>(job.release());
}

} // namespace

KeychainPasswordStore::KeychainPasswordStore(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}

bool KeychainPasswordStore::Available() {
    if (!available_) {
        available_ = SecretServiceAnswers(timeLimit_);
    }
    return *available_;
}

QString KeychainPasswordStore::UnavailableReason() const {
    return QStringLiteral(
        "Хранилище паролей рабочего стола (Secret Service) не отвечает: пароль не будет сохранён.");
}

QString KeychainPasswordStore::Key(const QString& server, const QString& user) {
    return Escaped(user) + QLatin1Char('@') + Escaped(server);
}

QString KeychainPasswordStore::TokenKey(const QString& provider, const QString& account) {
    return QStringLiteral("oauth2:") + TokenEscaped(provider) + QLatin1Char(':') + TokenEscaped(account);
}

KeychainPasswordStore::Outcome KeychainPasswordStore::Run(QKeychain::Job& job) {
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeLimit_, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        // The keyring still holds the request and will call back into the job: it must outlive
        // this call, and goes when it ends.
        available_ = false;
        job.setAutoDelete(true);
        return Outcome::NoAnswer;
    }
    switch (job.error()) {
    case QKeychain::NoError:
        return Outcome::Done;
    case QKeychain::EntryNotFound:
        return Outcome::NotFound;
    default:
        return Outcome::Failed;
    }
}

std::optional<QString> KeychainPasswordStore::ReadKey(const QString& key) {
    if (!Available()) {
        return std::nullopt;
    }
    auto job = MakeJob<QKeychain::ReadPasswordJob>(key);
    const Outcome outcome = Run(*job);
    if (outcome == Outcome::NoAnswer) {
        LetGo(std::move(job));
    }
    if (outcome != Outcome::Done) {
        return std::nullopt;
    }
    return job->textData();
}

bool KeychainPasswordStore::WriteKey(const QString& key, const QString& secret) {
    if (!Available()) {
        return false;
    }
    auto job = MakeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(secret);
    const Outcome outcome = Run(*job);
    if (outcome == Outcome::NoAnswer) {
        LetGo(std::move(job));
    }
    return outcome == Outcome::Done;
}

void KeychainPasswordStore::RemoveKey(const QString& key) {
    if (!Available()) {
        return;
    }
    auto job = MakeJob<QKeychain::DeletePasswordJob>(key);
    if (Run(*job) == Outcome::NoAnswer) {
        LetGo(std::move(job));
    }
}

std::optional<QString> KeychainPasswordStore::Read(const QString& server, const QString& user) {
    return ReadKey(Key(server, user));
}

bool KeychainPasswordStore::Write(const QString& server, const QString& user, const QString& password) {
    return WriteKey(Key(server, user), password);
}

void KeychainPasswordStore::Remove(const QString& server, const QString& user) {
    RemoveKey(Key(server, user));
}

std::optional<QString> KeychainPasswordStore::ReadRefreshToken(const QString& provider, const QString& account) {
    return ReadKey(TokenKey(provider, account));
}

bool KeychainPasswordStore::WriteRefreshToken(const QString& provider, const QString& account, const QString& token) {
    return WriteKey(TokenKey(provider, account), token);
}

void KeychainPasswordStore::RemoveRefreshToken(const QString& provider, const QString& account) {
    RemoveKey(TokenKey(provider, account));
}

} // namespace brisvel
