import { render } from 'preact';
import { ManagerRoot } from './ManagerRoot';
import './theme.css';

render(<ManagerRoot />, document.getElementById('root')!);
