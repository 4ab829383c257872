import './style.css';
import { installPageBehaviour, startPage } from './app';

installPageBehaviour();
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => void startPage(), { once: true });
} else {
  void startPage();
}
