// SPDX-License-Identifier: MIT
// The identities the codec is known by to COM and to the Windows Imaging
// Component: its decoder's and its encoder's classes, the container format it reads and the
// vendor, and the WIC categories and shell handlers it is listed under.
#pragma once

#include <windows.h>

namespace ct::wic {

// {9A726B1B-794B-43A7-8FD1-97587FD7278A}
constexpr GUID kDecoderClsid = {
    0x9a726b1b, 0x794b, 0x43a7, {0x8f, 0xd1, 0x97, 0x58, 0x7f, 0xd7, 0x27, 0x8a}};
// {5E0B0A4C-3D59-4C43-9A53-1F6E2C8B7D14}
constexpr GUID kEncoderClsid = {
    0x5e0b0a4c, 0x3d59, 0x4c43, {0x9a, 0x53, 0x1f, 0x6e, 0x2c, 0x8b, 0x7d, 0x14}};
// {80026F25-F6C7-4367-8C40-F6BBD0CEB293}
constexpr GUID kContainerFormat = {
    0x80026f25, 0xf6c7, 0x4367, {0x8c, 0x40, 0xf6, 0xbb, 0xd0, 0xce, 0xb2, 0x93}};
// {96699226-9B53-4325-B188-2D2813C03961}
constexpr GUID kVendor = {
    0x96699226, 0x9b53, 0x4325, {0xb1, 0x88, 0x2d, 0x28, 0x13, 0xc0, 0x39, 0x61}};

constexpr const wchar_t kDecoderClsidText[] = L"{9A726B1B-794B-43A7-8FD1-97587FD7278A}";
constexpr const wchar_t kEncoderClsidText[] = L"{5E0B0A4C-3D59-4C43-9A53-1F6E2C8B7D14}";
constexpr const wchar_t kContainerFormatText[] = L"{80026F25-F6C7-4367-8C40-F6BBD0CEB293}";
constexpr const wchar_t kVendorText[] = L"{96699226-9B53-4325-B188-2D2813C03961}";
// WIC's category of decoders (CATID_WICBitmapDecoders).
constexpr const wchar_t kDecoderCategoryText[] = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
// WIC's category of encoders (CATID_WICBitmapEncoders).
constexpr const wchar_t kEncoderCategoryText[] = L"{AC757296-3522-4E11-9862-C17BE5A1767E}";
// The shell's thumbnail handler key and WIC's own thumbnail provider, which
// gives Explorer a thumbnail through any registered decoder.
constexpr const wchar_t kThumbnailHandlerKeyText[] = L"{e357fccd-a995-4576-b01f-234630154e96}";
constexpr const wchar_t kThumbnailProviderText[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
// The pixel formats the decoder's frames come in.
constexpr const wchar_t kFormat24bppBgrText[] = L"{6FDDC324-4E03-4BFE-B185-3D77768DC90C}";
constexpr const wchar_t kFormat8bppGrayText[] = L"{6FDDC324-4E03-4BFE-B185-3D77768DC908}";

} // namespace ct::wic
