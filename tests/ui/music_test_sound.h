#pragma once
// What the music library's UI tests play: a private PulseAudio with a null sink (its own runtime
// folder, so no user's sound server is touched) and MP3s made by lame from a WAV written here,
// their ID3 tags put in front byte by byte.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "id3_builder.h"

namespace fv::test {

// processes events until done() holds or the time is up
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class TPrivateSoundServer {
public:
    explicit TPrivateSoundServer(const std::filesystem::path& folder) {
        namespace fs = std::filesystem;
        const fs::path runtime = folder / "pulse-runtime";
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) {
            FReason = "pulseaudio is not installed";
            return;
        }
        FPid = fork();
        if (FPid == 0) {
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("HOME", folder.c_str(), 1);
            const std::string log = "--log-target=file:" + (folder / "pulse.log").string();
            execlp("pulseaudio", "pulseaudio", "--daemonize=no", "-n", "--load=module-native-protocol-unix",
                   "--load=module-null-sink", "--exit-idle-time=-1", "--disable-shm=yes", log.c_str(), (char*)nullptr);
            _exit(127);
        }
        const fs::path socket = runtime / "pulse" / "native";
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!fs::exists(socket)) {
            FReason = "the private pulseaudio did not start";
            Stop();
            return;
        }
        FServer = "unix:" + socket.string();
        setenv("PULSE_SERVER", FServer.c_str(), 1);
    }
    ~TPrivateSoundServer() { Stop(); }
    bool Ok() const { return !FServer.empty(); }
    const std::string& Reason() const { return FReason; }

private:
    void Stop() {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    pid_t FPid = -1;
    std::string FServer, FReason;
};

// a tone of `seconds` as a 16-bit mono WAV
inline void WriteWav(const std::filesystem::path& p, double seconds) {
    const uint32_t rate = 22050, n = static_cast<uint32_t>(rate * seconds);
    std::ofstream out(p, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + n * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(n * 2);
    for (uint32_t i = 0; i < n; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / rate))));
}

// an MP3 of `seconds` with a version 2.3 tag titled `title` (none when empty); false without lame
inline bool MakeMp3(const std::filesystem::path& p, double seconds, const std::string& title) {
    namespace fs = std::filesystem;
    fs::create_directories(p.parent_path());
    const fs::path wav = p.string() + ".wav", raw = p.string() + ".raw.mp3";
    WriteWav(wav, seconds);
    const std::string cmd = "lame --quiet -b 32 '" + wav.string() + "' '" + raw.string() + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream in(raw, std::ios::binary);
    fvtest::Id3Bytes audio((std::istreambuf_iterator<char>(in)), {});
    in.close();
    using fvtest::operator+;
    fvtest::Id3Bytes file = title.empty() ? audio
                                          : fvtest::Id3Tag(3, fvtest::Id3Frame(3, "TIT2", fvtest::Id3Text(3, title))) + audio;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    fs::remove(wav);
    fs::remove(raw);
    return true;
}

}  // namespace fv::test
