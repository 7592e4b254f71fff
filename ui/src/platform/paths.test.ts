import { describe, expect, it } from 'vitest';
import { fileNameOf, folderOf, samePath } from './paths';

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
