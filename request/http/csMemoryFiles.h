#pragma once
// csMemoryFiles: the files that wget reads and writes during one run, kept in memory
// (memfd) instead of a folder. wget names each "/dev/fd/N", a descriptor it inherits.
// Nothing of a request, its password or token included, reaches a disk, no file has to
// be made, written back and removed for every request, and nothing is left behind when
// the program is killed. Where the system offers no memory files (no memfd_create, no
// /proc), callers use temporary files instead.
#include <QByteArray>
#include <QString>
#include <vector>

class csMemoryFiles
{
public:
    csMemoryFiles() = default;
    ~csMemoryFiles(); // the files go with it
    csMemoryFiles(const csMemoryFiles&) = delete;
    csMemoryFiles& operator=(const csMemoryFiles&) = delete;

    // Whether this system offers memory files (memoryFilesAvailable).
    static bool Available();

    // A new empty file, readable and writable by the user only, as "/dev/fd/N"; empty
    // when none can be made.
    QString NewFile(const char* label);
    // Whether name is one of these files.
    bool Holds(const QString& name) const;
    // The descriptors, for the child that is to inherit them.
    const std::vector<int>& Handles() const { return m_handles; }
    // The file's bytes; its memory is given back as it is read, so that a large answer
    // is not held twice. False when the file cannot be read.
    bool Take(const QString& name, QByteArray* bytes);

private:
    int handleOf(const QString& name) const;
    std::vector<int> m_handles;
};
