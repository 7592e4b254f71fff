import { describe, expect, it } from 'vitest';
import {
  directoryErrorKey,
  historyPopupGeometry,
  matchPreferredPath,
  parentFolderOfFile,
  shortenFolderPath,
  stepIndex,
  subfoldersOf,
} from './browse';

const entry = (path: string) => ({ path, filename: path.slice(path.replaceAll('\\', '/').lastIndexOf('/') + 1) });

describe('matching a preferred path', () => {
  it.each([
    ['linux', [entry('/p/a.jpg'), entry('/p/b.jpg')], '/p/b.jpg', 1],
    ['linux', [entry('/p/a.jpg')], '/p/A.jpg', -1],
    ['linux', [entry('/p/a\\b.jpg')], '/p/a\\b.jpg', 0],
    ['linux', [entry('/p/a.jpg')], '/elsewhere/a.jpg', 0],
    ['linux', [entry('/p/a.jpg'), entry('/q/a.jpg')], '/r/a.jpg', -1],
    ['windows', [entry('C:/p/A.jpg')], 'c:\\p\\a.jpg', 0],
    ['linux', [entry('/p/a.jpg'), entry('/p/A.jpg')], '/p/A.jpg', 1],
    ['windows', [entry('C:/p/a.jpg'), entry('C:/p/A.jpg')], 'C:/p/A.jpg', 0],
    ['windows', [entry('C:/p/a.jpg'), entry('C:/p/A.jpg')], 'D:/x/A.JPG', -1],
  ] as const)('%s: %j with %s gives %d', (kind, entries, preferred, index) => {
    expect(matchPreferredPath(entries, preferred, kind)).toBe(index);
  });

  it.each([
    ['linux', '/p/a.jpg', '/p'],
    ['linux', '/a.jpg', '/'],
    ['linux', 'a.jpg', null],
    ['linux', 'dir\\a.jpg', null],
    ['windows', 'C:\\a.jpg', 'C:/'],
    ['windows', 'C:\\p\\a.jpg', 'C:/p'],
  ] as const)('%s: the folder of %s is %j', (kind, path, folder) => {
    expect(parentFolderOfFile(path, kind)).toBe(folder);
  });
});

describe('navigation', () => {
  it.each([
    [0, 3, -1, 'manual', { toast: 'navigation.firstImage' }],
    [2, 3, 1, 'auto', { toast: 'navigation.lastImage' }],
    [2, 3, 1, 'loop', { index: 0 }],
    [0, 3, -1, 'loop', { index: 2 }],
    [0, 1, 1, 'loop', { toast: 'navigation.lastImage' }],
    [1, 3, 1, 'manual', { index: 2 }],
    [0, 0, 1, 'manual', null],
  ] as const)('from %d of %d stepping %d in %s', (index, count, direction, mode, result) => {
    expect(stepIndex(index, count, direction, mode)).toEqual(result);
  });
});

describe('sidebar geometry and texts', () => {
  it.each([
    [{ left: 124, right: 154, top: 40, bottom: 68 }, 60],
    [{ left: 400, right: 430, top: 40, bottom: 68 }, 60],
    [{ left: 50, right: 80, top: 40, bottom: 68 }, 20],
  ])('a history popup under %j in a 1000 px window starts at %d', (button, left) => {
    const g = historyPopupGeometry(button, { width: 1000, height: 700 });
    expect(g).toMatchObject({ left, width: 920, top: 74, maxHeight: 606 });
    expect(g.zone).toEqual({ left: Math.min(button.left, left), right: left + 920, top: 40, bottom: 74 });
  });

  it.each([
    ['permission_denied: /root', 'single.directoryAccessDenied'],
    ['Permission denied (os error 13)', 'single.directoryAccessDenied'],
    ['operation not permitted', 'single.directoryAccessDenied'],
    ['not_found: /gone', 'single.directoryLoadFailed'],
  ])('folder error %j shows %s', (error, key) => {
    expect(directoryErrorKey(error)).toBe(key);
  });

  it.each([
    ['/home/ann/pictures', '/home/ann/pictures'],
    ['/a/b/c/d/e/f/g/h', '/a/b/c/d/e/f/g/h'],
    ['/home/someone/pictures/holidays/2024/summer/coast/day-one', '/home/.../coast/day-one'],
    ['C:\\Users\\someone\\Pictures\\holidays\\2024\\summer\\coast\\day', 'C:/.../coast/day'],
  ])('folder %s shortens to %s', (path, text) => {
    expect(shortenFolderPath(path)).toBe(text);
  });

  it('lists sub-folders only, digit runs by value', () => {
    const entries = [
      { name: 'img10', entry_type: 'folder' },
      { name: 'a.jpg', entry_type: 'image' },
      { name: 'Img2', entry_type: 'folder' },
      { name: 'émile', entry_type: 'folder' },
    ];
    expect(subfoldersOf(entries).map((e) => e.name)).toEqual(['émile', 'Img2', 'img10']);
  });
});
