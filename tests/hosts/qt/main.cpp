// SPDX-License-Identifier: MIT
// The plug-in tests' process: a QCoreApplication (no display) whose only
// plug-in folder is the build's, so that QImageReader and QImageWriter find
// this plug-in and no installed one; and a temporary folder (TMPDIR, which
// Qt's temporary path follows) of its own, so that the tests can tell what
// the plug-in left in it.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "qt-plugin-tests-XXXXXX").string();
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (mkdtemp(folder.data()) == nullptr || setenv("TMPDIR", folder.data(), 1) != 0) {
        return 1;
    }
    int status = 0;
    {
        QCoreApplication application(argc, argv);
        QCoreApplication::setLibraryPaths(QStringList{QStringLiteral(CT_QT_PLUGIN_DIR)});
        status = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder.data(), ignored);
    return status;
}
