import { describe, expect, it } from 'vitest';
import { fileNameOf, findPathIn, folderOf, normalisedPath, parentOf, samePath, siblingParentOf } from './paths';

describe('path rules', () => {
  it.each([
    ['/home/u/a.jpg', 'linux', '/home/u', 'a.jpg'],
    ['/home/u/a\\b.jpg', 'linux', '/home/u', 'a\\b.jpg'],
    ['a\\b.jpg', 'linux', null, 'a\\b.jpg'],
    ['/a.jpg', 'linux', null, 'a.jpg'],
    ['a.jpg', 'linux', null, 'a.jpg'],
    ['C:\\pics\\a.jpg', 'windows', 'C:\\pics', 'a.jpg'],
    ['C:/pics\\sub/a.jpg', 'windows', 'C:/pics\\sub', 'a.jpg'],
    ['\\a.jpg', 'windows', null, 'a.jpg'],
  ] as const)('%s on %s', (path, kind, folder, name) => {
    expect(folderOf(path, kind)).toBe(folder);
    expect(fileNameOf(path, kind)).toBe(name);
  });

  it('compares names as written on Linux, folded on Windows', () => {
    expect(samePath('/p/A.jpg', '/p/a.jpg', 'linux')).toBe(false);
    expect(samePath('C:\\P\\A.jpg', 'c:/p/a.jpg', 'windows')).toBe(true);
  });
});

describe('compare path rules', () => {
  it.each([
    ['/home/u/a.png', 'linux', '/home/u', '/home/u/a.png'],
    ['/a.png', 'linux', '/', '/a.png'],
    ['/', 'linux', '/', ''],
    ['/home/u/', 'linux', '/home/u', '/home/u'],
    ['a\\b.png', 'linux', null, 'a\\b.png'],
    ['/p/A\\B', 'linux', '/p', '/p/A\\B'],
    ['C:\\Pics\\a.png', 'windows', 'C:/Pics', 'c:/pics/a.png'],
    ['D:\\a.png', 'windows', 'D:/', 'd:/a.png'],
    ['D:/', 'windows', 'D:/', 'd:'],
    ['\\\\Srv\\Share\\x', 'windows', '//Srv/Share', '//srv/share/x'],
    ['rel\\Name', 'windows', 'rel', 'rel/Name'],
  ] as const)('%s on %s', (path, kind, parent, normalised) => {
    expect(parentOf(path, kind)).toBe(parent);
    expect(normalisedPath(path, kind)).toBe(normalised);
  });

  it.each([
    ['/', 'linux', null],
    ['/run1/a', 'linux', '/run1'],
    ['D:/', 'windows', null],
    ['D:\\run', 'windows', 'D:/'],
  ] as const)('siblings of %s on %s come from %s', (folder, kind, parent) => {
    expect(siblingParentOf(folder, kind)).toBe(parent);
  });

  const list = [
    { path: '/r/one/img_1.png', filename: 'img_1.png' },
    { path: '/r/two/img_1.png', filename: 'img_1.png' },
    { path: '/r/two/b.png', filename: 'b.png' },
  ];
  const drive = [{ path: 'C:/Pics/Shot.PNG', filename: 'Shot.PNG' }];
  it.each([
    ['full path among same names', list, '/r/two/img_1.png', 'linux', 1],
    ['trailing slash', list, '/r/two/b.png/', 'linux', 2],
    ['one entry of that name', list, '/elsewhere/b.png', 'linux', 2],
    ['two entries of that name', list, '/elsewhere/img_1.png', 'linux', -1],
    ['case differs on Linux', list, '/r/two/B.png', 'linux', -1],
    ['case differs on a drive', drive, 'c:\\pics\\shot.png', 'windows', 0],
    ['name on another drive', drive, 'E:\\other\\SHOT.png', 'windows', 0],
  ] as const)('lookup: %s', (_name, entries, path, kind, index) => {
    expect(findPathIn(entries, path, kind)).toBe(index);
  });
});
